// The editor's own rows: its colour scheme, formatting on save with the formatter it runs, and
// saving by itself after a pause.
import { BUILTIN_FORMATTERS } from "../../editor";
import { Input } from "../../../kit/controls/controls";
import { EDITOR_SCHEME_IDS } from "../../../kit/theme/model";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { GroupBox, Row, Section } from "../blocks";
import { ChoiceSelect, SettingSwitch } from "../choices";
import { writeSetting } from "../write";

const SCHEME_NAMES: Record<string, string> = {
  torvanel: "Torvanel",
  kanagawa: "Kanagawa",
  "kanagawa-dragon": "Kanagawa Dragon",
  "tokyo-night": "Tokyo Night",
  "catppuccin-mocha": "Catppuccin Mocha",
  "rose-pine": "Rosé Pine",
  everforest: "Everforest",
  dracula: "Dracula",
  "solarized-dark": "Solarized Dark",
  nord: "Nord",
  "gruvbox-dark": "Gruvbox Dark",
  atomone: "Atom One",
  aura: "Aura",
  copilot: "Copilot",
  "github-dark": "GitHub Dark",
  "xcode-dark": "Xcode Dark",
};
const SCHEMES = [{ value: "auto", label: "Follow the theme" }, ...EDITOR_SCHEME_IDS.map((id) => ({ value: id, label: SCHEME_NAMES[id] ?? id }))];
const FORMATTERS = [
  { value: "lsp", label: "Language server" },
  ...BUILTIN_FORMATTERS.map((f) => ({ value: f.id, label: f.label })),
  { value: "custom", label: "Custom command" },
];
const AUTO_SAVE_DELAYS = [500, 1000, 2000, 5000, 10000];

export function EditorSection() {
  const scheme = usePreferencesStore((s) => s.editorTheme);
  const formatter = usePreferencesStore((s) => s.editorFormatter);
  const command = usePreferencesStore((s) => s.editorCustomFormatCommand);
  const autoSave = usePreferencesStore((s) => s.editorAutoSave);
  const delay = usePreferencesStore((s) => s.editorAutoSaveDelay);
  const delays = AUTO_SAVE_DELAYS.includes(delay) ? AUTO_SAVE_DELAYS : [...AUTO_SAVE_DELAYS, delay].sort((a, b) => a - b);
  return (
    <Section title="Editor">
      <GroupBox>
        <Row
          rowKey="editor-color-scheme"
          title="Color scheme"
          description="How code is coloured; by default the scheme that goes with the theme."
          control={<ChoiceSelect label="Editor color scheme" value={scheme} choices={SCHEMES} onChoose={(v) => writeSetting("editorTheme", v)} />}
        />
        <Row
          rowKey="editor-format-on-save"
          title="Format on save"
          description="Format a file with the formatter below each time it is saved."
          control={<SettingSwitch setting="editorFormatOnSave" label="Format on save" />}
        />
        <Row
          rowKey="editor-formatter"
          title="Formatter"
          description="What formats a file: its language server, a formatter program, or your own command."
          control={
            <ChoiceSelect
              label="Formatter"
              value={FORMATTERS.some((f) => f.value === formatter) ? formatter : "lsp"}
              choices={FORMATTERS}
              onChoose={(v) => writeSetting("editorFormatter", v)}
            />
          }
        />
        {formatter === "custom" && (
          <Row
            rowKey="editor-format-command"
            title="Format command"
            description="Run in the file's folder with the file's path added at the end."
            control={
              <Input
                key={command}
                aria-label="Format command"
                placeholder="e.g. prettier --write"
                defaultValue={command}
                onBlur={(e) => e.target.value !== command && writeSetting("editorCustomFormatCommand", e.target.value.trim())}
                onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
              />
            }
          />
        )}
        <Row
          rowKey="editor-auto-save"
          title="Auto save"
          description="Save a changed file by itself after a pause in typing."
          control={<SettingSwitch setting="editorAutoSave" label="Auto save" />}
        />
        <Row
          rowKey="editor-auto-save-delay"
          title="Auto save delay"
          description="How long a pause in typing is before the file is saved."
          disabled={!autoSave}
          control={
            <ChoiceSelect
              label="Auto save delay"
              disabled={!autoSave}
              value={String(delay)}
              choices={delays.map((ms) => ({ value: String(ms), label: ms < 1000 ? `${ms} ms` : `${ms / 1000} s` }))}
              onChoose={(v) => writeSetting("editorAutoSaveDelay", Number(v))}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}
