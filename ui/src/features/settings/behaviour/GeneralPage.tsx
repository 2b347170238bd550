// The General page: start at login, how the composer sends, and where new work lands.
import { Switch } from "../../../kit/controls/controls";
import { autostart, isDesktopHost } from "../../../platform/host";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { ChoiceSelect, SettingSwitch } from "../choices";
import { writeSetting } from "../write";
import { ARCHIVE_DAYS, shownStepLimit, STEP_LIMITS, stepLimitLabel } from "./rules";

// The setting flips at once; when the host cannot follow, it flips back.
export async function setLaunchAtLogin(on: boolean): Promise<void> {
  const before = usePreferencesStore.getState().autostart;
  writeSetting("autostart", on);
  try {
    await (on ? autostart.enable() : autostart.disable());
  } catch (error) {
    console.error("[torvanel] changing start at login failed:", error);
    writeSetting("autostart", before);
  }
}

function StartupSection() {
  const on = usePreferencesStore((s) => s.autostart);
  const desktop = isDesktopHost();
  return (
    <Section title="Startup" description="What happens when the app is not asked for.">
      <GroupBox>
        <Row
          rowKey="launch-at-login"
          title="Launch at login"
          description={desktop ? "Start Torvanel when you sign in, so a watched turn can reach you." : "Available in the desktop app."}
          disabled={!desktop}
          control={<Switch checked={on} disabled={!desktop} aria-label="Launch at login" onCheckedChange={(v) => void setLaunchAtLogin(v)} />}
        />
      </GroupBox>
    </Section>
  );
}

function ComposerSection() {
  const submitKey = usePreferencesStore((s) => s.submitKey);
  const steps = usePreferencesStore((s) => s.maxAgentSteps);
  return (
    <Section title="Composer" description="Typing into a chat and what a turn may do.">
      <GroupBox>
        <Row
          rowKey="send-with"
          title="Send messages with"
          description={submitKey === "enter" ? "Enter sends, Shift + Enter starts a new line." : "Enter starts a new line, ⌘ / Ctrl + Enter sends."}
          control={
            <ChoiceSelect
              label="Send messages with"
              value={submitKey}
              choices={[
                { value: "enter", label: "Enter" },
                { value: "mod-enter", label: "⌘ / Ctrl + Enter" },
              ]}
              onChoose={(v) => writeSetting("submitKey", v === "mod-enter" ? "mod-enter" : "enter")}
            />
          }
        />
        <Row
          rowKey="show-thinking"
          title="Show thinking"
          description="Keep the reasoning stream over each turn instead of folding it away as it lands."
          control={<SettingSwitch setting="showAgentThinking" label="Show thinking" />}
        />
        <Row
          rowKey="step-limit"
          title="Step limit"
          description="The most tool calls one turn may take before it stops. Zero leaves the harness default in charge."
          control={
            <ChoiceSelect
              label="Step limit"
              value={String(shownStepLimit(steps))}
              choices={STEP_LIMITS.map((n) => ({ value: String(n), label: stepLimitLabel(n) }))}
              onChoose={(v) => writeSetting("maxAgentSteps", Number(v))}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}

const WORKSPACE_SWITCHES = [
  [
    "paste-large-file",
    "pasteLargeAsFile",
    "Paste large text as attachment",
    "Turn multi-hundred-line pastes into a collapsible file chip instead of flooding the composer.",
  ],
  ["auto-title-chats", "autoTitleChats", "Auto-title new chats", "Generate a concise title after the first turn in a new conversation."],
  [
    "collapse-tool-outputs",
    "collapseLongToolOutputs",
    "Collapse long tool outputs",
    "Fold verbose command and file outputs by default to keep the transcript scannable.",
  ],
  [
    "confirm-close-tab",
    "confirmCloseActiveTab",
    "Confirm before closing active tab",
    "Ask before closing a conversation tab while an agent run is still in progress.",
  ],
] as const;

function WorkspaceSection() {
  const days = usePreferencesStore((s) => s.autoArchiveQuietDays);
  return (
    <Section title="Workspace" description="Where new work lands when you start a chat without a folder open.">
      <GroupBox>
        {WORKSPACE_SWITCHES.map(([rowKey, setting, title, description]) => (
          <Row key={rowKey} rowKey={rowKey} title={title} description={description} control={<SettingSwitch setting={setting} label={title} />} />
        ))}
        <Row
          rowKey="auto-archive-days"
          title="Auto-archive quiet threads"
          description="Automatically archive inactive space chats after a quiet period."
          control={
            <ChoiceSelect
              label="Auto-archive quiet threads"
              value={String(days)}
              choices={ARCHIVE_DAYS.map(([n, label]) => ({ value: String(n), label }))}
              onChoose={(v) => writeSetting("autoArchiveQuietDays", Number(v))}
            />
          }
        />
      </GroupBox>
    </Section>
  );
}

export function GeneralPage() {
  return (
    <PageFrame title="General" description="How Torvanel starts, and how the composer sends what you type.">
      <StartupSection />
      <ComposerSection />
      <WorkspaceSection />
    </PageFrame>
  );
}
