// The Terminal page: type, caret, history and the shell new terminals open with.
import { useEffect, useState } from "react";

import { Input } from "../../../kit/controls/controls";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { ChoiceButtons, ChoiceSelect, SettingSwitch } from "../choices";
import { writeSetting } from "../write";
import {
  DEFAULT_FONT_VALUE,
  LETTER_SPACINGS,
  scrollbackLabel,
  TERMINAL_CURSOR_STYLES,
  TERMINAL_FONT_SIZES,
  TERMINAL_FONTS,
  TERMINAL_SCROLLBACKS,
} from "./rules";

function TextSection() {
  const size = usePreferencesStore((s) => s.terminalFontSize);
  const family = usePreferencesStore((s) => s.terminalFontFamily);
  const spacing = usePreferencesStore((s) => s.terminalLetterSpacing);
  const sizes = (TERMINAL_FONT_SIZES as readonly number[]).includes(size) ? TERMINAL_FONT_SIZES : [...TERMINAL_FONT_SIZES, size].sort((a, b) => a - b);
  const fontChoices = TERMINAL_FONTS.map((f) => ({
    value: f.value || DEFAULT_FONT_VALUE,
    label: f.unavailable ? `${f.label} (unavailable on this system)` : f.label,
    disabled: f.unavailable,
  }));
  if (family && !TERMINAL_FONTS.some((f) => f.value === family)) fontChoices.push({ value: family, label: family, disabled: false });
  const spacings = LETTER_SPACINGS.some(([v]) => v === spacing) ? LETTER_SPACINGS : [...LETTER_SPACINGS, [spacing, String(spacing / 10)] as const];
  return (
    <Section title="Text">
      <GroupBox>
        <Row
          rowKey="terminal-font-size"
          title="Font size"
          description="Points, as the terminal measures them."
          control={
            <ChoiceSelect
              label="Terminal font size"
              value={String(size)}
              choices={sizes.map((n) => ({ value: String(n), label: `${n} pt` }))}
              onChoose={(v) => writeSetting("terminalFontSize", Number(v))}
            />
          }
        />
        <Row
          rowKey="terminal-font-family"
          title="Font family"
          description="Any monospace face installed on this machine."
          control={
            <ChoiceSelect
              label="Terminal font family"
              value={family || DEFAULT_FONT_VALUE}
              choices={fontChoices}
              onChoose={(v) => writeSetting("terminalFontFamily", v === DEFAULT_FONT_VALUE ? "" : v)}
            />
          }
        />
        <Row
          rowKey="terminal-letter-spacing"
          title="Letter spacing"
          description="Extra room between characters, in tenths of a point."
          control={
            <ChoiceSelect
              label="Letter spacing"
              value={String(spacing)}
              choices={spacings.map(([v, label]) => ({ value: String(v), label }))}
              onChoose={(v) => writeSetting("terminalLetterSpacing", Number(v))}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}

function BehaviourSection() {
  const cursor = usePreferencesStore((s) => s.terminalCursorStyle);
  const scrollback = usePreferencesStore((s) => s.terminalScrollback);
  const lines = (TERMINAL_SCROLLBACKS as readonly number[]).includes(scrollback)
    ? TERMINAL_SCROLLBACKS
    : [...TERMINAL_SCROLLBACKS, scrollback].sort((a, b) => a - b);
  return (
    <Section title="Behaviour">
      <GroupBox>
        <Row
          rowKey="terminal-ligatures"
          title="Font ligatures"
          description="Render programming ligatures (e.g. =>, !==) in supported fonts."
          control={<SettingSwitch setting="terminalFontLigatures" label="Font ligatures" />}
        />
        <Row
          rowKey="terminal-cursor-style"
          title="Cursor style"
          description="Shape of the terminal caret."
          control={
            <ChoiceButtons
              label="Cursor style"
              value={cursor}
              choices={TERMINAL_CURSOR_STYLES.map((c) => [c, c] as const)}
              onChoose={(v) => writeSetting("terminalCursorStyle", v)}
            />
          }
        />
        <Row
          rowKey="terminal-cursor-blink"
          title="Blinking cursor"
          description="Blink the caret while the terminal has focus."
          control={<SettingSwitch setting="terminalCursorBlink" label="Blinking cursor" />}
        />
        <Row
          rowKey="terminal-clipboard-writes"
          title="Programs may set the clipboard"
          description="A program in a terminal may put text on the clipboard; a notice says so, with Undo. Reading the clipboard is never allowed."
          control={<SettingSwitch setting="terminalClipboardWrites" label="Programs may set the clipboard" />}
        />
        <Row
          rowKey="terminal-scrollback"
          title="Scrollback"
          description="Lines kept above the prompt before the oldest are dropped."
          control={
            <ChoiceSelect
              label="Scrollback"
              value={String(scrollback)}
              choices={lines.map((n) => ({ value: String(n), label: scrollbackLabel(n) }))}
              onChoose={(v) => writeSetting("terminalScrollback", Number(v))}
            />
          }
        />
        <Row
          rowKey="terminal-webgl"
          title="GPU rendering"
          description="Draw glyphs on the GPU, which is faster on long output and occasionally wrong on old drivers. New sessions only."
          control={<SettingSwitch setting="terminalWebglEnabled" label="GPU rendering" />}
        />
      </GroupBox>
    </Section>
  );
}

function ShellSection() {
  const shell = usePreferencesStore((s) => s.terminalShell);
  const [text, setText] = useState(shell);
  useEffect(() => setText(shell), [shell]);
  const commit = () => {
    if (text.trim() !== shell) writeSetting("terminalShell", text.trim());
  };
  return (
    <Section title="Shell" description="The program a terminal opens with.">
      <GroupBox>
        <Row
          stacked
          rowKey="terminal-shell"
          title="Shell"
          description="Leave empty to use the login shell this machine gives the app."
          control={
            <Input
              aria-label="Shell"
              value={text}
              placeholder="/bin/zsh, pwsh.exe, wsl.exe -d Ubuntu"
              onChange={(e) => setText(e.target.value)}
              onBlur={commit}
              onKeyDown={(e) => e.key === "Enter" && commit()}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}

export function TerminalPage() {
  return (
    <PageFrame
      title="Terminal"
      description="The integrated terminal's type and history. Changes apply to new sessions; shells already open keep what they started with."
    >
      <TextSection />
      <BehaviourSection />
      <ShellSection />
    </PageFrame>
  );
}
