// The Appearance page: the palette, how large the interface draws, the custom background and
// how chat and code read.
import { useRef, useState } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Slider } from "../../../kit/controls/controls";
import { BUILTIN_THEMES, THEME_EDIT_EVENT, useTheme, type Theme } from "../../../kit/theme";
import { emit } from "../../../platform/host";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { ChoiceButtons, ChoiceSelect, SettingSwitch } from "../choices";
import { writeSetting } from "../write";
import { EditorSection } from "./EditorSection";
import { BACKGROUND_PRESETS, BACKGROUND_TYPES, browserImageOps, importBackgroundImage } from "./background";

const EDITOR_FONT_SIZES = [10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24];

function ThemeRows() {
  const { themeId, customThemes, setThemeId } = useTheme();
  const themes: Theme[] = [...BUILTIN_THEMES, ...customThemes];
  return (
    <Section title="Theme" description="The app is dark-only; a palette changes its ink and accents, never the mode.">
      <GroupBox>
        {themes.map((theme, i) => {
          const colors = theme.variants.dark?.colors ?? {};
          return (
            <Row
              key={theme.id}
              rowKey={i === 0 ? "theme-palette" : undefined}
              title={theme.name}
              description={theme.description}
              selected={theme.id === themeId}
              onClick={() => setThemeId(theme.id)}
              value={
                <span className="tv-settings-theme-dots" aria-hidden>
                  {[colors.background, colors.sidebar, colors.primary].map((c, k) => (
                    <span key={k} className="tv-settings-theme-dot" style={{ background: c ?? "transparent" }} />
                  ))}
                </span>
              }
            />
          );
        })}
        <CustomThemeRow current={customThemes.find((t) => t.id === themeId) ?? null} />
      </GroupBox>
    </Section>
  );
}

// A custom theme is a file the user edits in the editor: the window that owns the editor tabs
// makes (or opens) it, applies it and shows it.
function CustomThemeRow({ current }: { current: Theme | null }) {
  const edit = (payload: { action: string; id?: string }) =>
    void emit(THEME_EDIT_EVENT, payload).catch((error: unknown) => console.error("[torvanel] theme edit failed:", error));
  return (
    <Row
      rowKey="custom-theme"
      title="Custom theme"
      description="Starts a theme file from a neutral palette and opens it in the editor; each save applies it."
      control={
        <>
          {current && (
            <Button size="xs" variant="outline" onClick={() => edit({ action: "edit", id: current.id })}>
              Edit {current.name}
            </Button>
          )}
          <Button size="xs" variant="outline" onClick={() => edit({ action: "create" })}>
            Create theme
          </Button>
        </>
      }
    />
  );
}

function InterfaceSection() {
  const zoom = usePreferencesStore((s) => s.zoomLevel);
  const atmosphere = usePreferencesStore((s) => s.atmosphereIntensity);
  return (
    <Section title="Interface">
      <GroupBox>
        <Row
          rowKey="ui-scaling"
          title="UI scaling"
          description="Scales the bar, the sidebars, the tabs, and their text together."
          control={
            <div className="tv-settings-slider">
              <Slider
                aria-label="UI scaling"
                min={0.7}
                max={1.5}
                step={0.05}
                value={[zoom]}
                onValueChange={([v]) => writeSetting("zoomLevel", Math.round(v * 100) / 100)}
              />
              <span className="tv-settings-slider-value">{Math.round(zoom * 100)}%</span>
            </div>
          }
        />
        <Row
          rowKey="atmosphere-intensity"
          title="Background atmosphere"
          description="Intensity of the ambient dot-matrix shader behind the chat canvas."
          control={
            <ChoiceButtons
              label="Background atmosphere"
              value={atmosphere}
              choices={[
                ["off", "off"],
                ["subtle", "subtle"],
                ["full", "full"],
              ]}
              onChoose={(v) => writeSetting("atmosphereIntensity", v)}
            />
          }
        />
        <Row
          rowKey="reduce-motion"
          title="Reduce motion"
          description="Minimize non-essential transitions and spring animations across the interface."
          control={<SettingSwitch setting="reduceMotion" label="Reduce motion" />}
        />
      </GroupBox>
    </Section>
  );
}

function BackgroundSection() {
  const image = usePreferencesStore((s) => s.customBackgroundImage);
  const filter = usePreferencesStore((s) => s.customBackgroundFilter);
  const picker = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const picked = async (file: File | undefined) => {
    if (picker.current) picker.current.value = "";
    if (!file) return;
    setBusy(true);
    setError(null);
    try {
      const result = await importBackgroundImage(file, browserImageOps);
      if (result.ok) {
        console.info(`[torvanel] background stored as ${result.stored}`);
        writeSetting("customBackgroundImage", result.dataUrl);
      } else setError(result.error);
    } catch {
      setError("Failed to load background image.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Section title="Custom Background" description="PNG, JPG, WebP, or GIF · Max 5 MB · Min 200×200px (auto-scaled to ≤2560×1440 for performance).">
      <GroupBox>
        <Row
          rowKey="custom-background"
          title="Background image"
          description={
            <>
              Sets a custom image behind the translucent workspace chrome.
              {error && (
                <span className="tv-settings-error" role="alert">
                  {error}
                </span>
              )}
            </>
          }
          control={
            <>
              <input
                ref={picker}
                type="file"
                hidden
                accept={BACKGROUND_TYPES.join(",")}
                data-testid="background-file"
                onChange={(e) => void picked(e.target.files?.[0])}
              />
              <Button size="xs" variant="outline" disabled={busy} onClick={() => picker.current?.click()}>
                {busy ? "Processing…" : image ? "Change image" : "Choose image"}
              </Button>
              {image && (
                <Button
                  size="xs"
                  variant="ghost"
                  onClick={() => {
                    setError(null);
                    writeSetting("customBackgroundImage", null);
                  }}
                >
                  Remove
                </Button>
              )}
            </>
          }
        />
        <Row
          rowKey="background-filter"
          title="Background filter"
          description="Choose one of 4 visual filters (plus Original) to balance mood and readability."
          control={
            <ChoiceButtons
              label="Background filter"
              value={filter || "none"}
              choices={BACKGROUND_PRESETS.map((p) => [p.id, p.label] as const)}
              onChoose={(v) => writeSetting("customBackgroundFilter", v)}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}

function LayoutSection() {
  const width = usePreferencesStore((s) => s.chatWidth);
  const density = usePreferencesStore((s) => s.messageDensity);
  return (
    <Section title="Layout">
      <GroupBox>
        <Row
          rowKey="chat-width"
          title="Chat column width"
          description="Maximum reading width of messages and the centered composer."
          control={
            <ChoiceButtons
              label="Chat column width"
              value={width}
              choices={[
                ["compact", "Compact"],
                ["standard", "Standard"],
                ["wide", "Wide"],
                ["full", "Full"],
              ]}
              onChoose={(v) => writeSetting("chatWidth", v)}
            />
          }
        />
        <Row
          rowKey="message-density"
          title="Message density"
          description="Vertical spacing between turns and tool cards."
          control={
            <ChoiceButtons
              label="Message density"
              value={density}
              choices={[
                ["compact", "compact"],
                ["comfortable", "comfortable"],
                ["relaxed", "relaxed"],
              ]}
              onChoose={(v) => writeSetting("messageDensity", v)}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}

function CodeSection() {
  const size = usePreferencesStore((s) => s.editorFontSize);
  const diff = usePreferencesStore((s) => s.diffViewStyle);
  return (
    <Section title="Code">
      <GroupBox>
        <Row
          rowKey="editor-font-size"
          title="Font size"
          description="Text size in the code canvas."
          control={
            <ChoiceSelect
              label="Code font size"
              value={String(size)}
              choices={EDITOR_FONT_SIZES.map((n) => ({ value: String(n), label: `${n}px` }))}
              onChoose={(v) => writeSetting("editorFontSize", Number(v))}
            />
          }
        />
        <Row
          rowKey="editor-word-wrap"
          title="Wrap long lines"
          description="Fit long lines to the canvas instead of scrolling sideways."
          control={<SettingSwitch setting="editorWordWrap" label="Wrap long lines" />}
        />
        <Row
          rowKey="diff-view-style"
          title="Diff view style"
          description="Display git and agent file diffs inline or side-by-side."
          control={
            <ChoiceButtons
              label="Diff view style"
              value={diff}
              choices={[
                ["unified", "Unified"],
                ["split", "Split"],
              ]}
              onChoose={(v) => writeSetting("diffViewStyle", v)}
            />
          }
        />
        <Row
          rowKey="vim-mode"
          title="Vim keys"
          description="Modal editing motions in the code canvas."
          control={<SettingSwitch setting="vimMode" label="Vim keys" />}
        />
      </GroupBox>
    </Section>
  );
}

export function AppearancePage() {
  return (
    <PageFrame title="Appearance" description="The palette, how large the interface draws, and how code reads in the canvas.">
      <ThemeRows />
      <InterfaceSection />
      <BackgroundSection />
      <LayoutSection />
      <CodeSection />
      <EditorSection />
    </PageFrame>
  );
}
