// The Permissions page: how much the agent may do alone, command limits, redaction and the
// pattern lists that override the mode.
import { useState } from "react";

import { Chip, Input } from "../../../kit/controls/controls";
import { Button } from "../../../kit/controls/primitives";
import { Icon, type IconName } from "../../../kit/icons";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { PERMISSION_MODES, useChatStore, writeSessionMode } from "../../chat";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { ChoiceButtons, SettingSwitch } from "../choices";
import { writeSetting } from "../write";
import { addPattern, COMMAND_TIMEOUTS } from "./rules";

const MODE_LOOK: Record<string, { icon: IconName; color: string }> = {
  ask: { icon: "help", color: "var(--muted-foreground)" },
  "approve-safe": { icon: "check", color: "var(--success)" },
  full: { icon: "tool", color: "var(--warning)" },
};

function AccessSection() {
  const mode = usePreferencesStore((s) => s.permissionMode);
  const choose = (id: (typeof PERMISSION_MODES)[number]["id"]) => {
    writeSetting("permissionMode", id);
    const session = useChatStore.getState().activeSessionId;
    if (session) void writeSessionMode(session, id);
  };
  return (
    <Section title="Access">
      <GroupBox>
        {PERMISSION_MODES.map((m) => (
          <Row
            key={m.id}
            rowKey="permission-mode"
            title={
              <span className="tv-settings-mode-title">
                <Icon name={MODE_LOOK[m.id].icon} style={{ color: MODE_LOOK[m.id].color }} /> {m.label}
              </span>
            }
            description={m.description}
            selected={mode === m.id}
            value={mode === m.id ? <Icon name="check" aria-label="Selected" /> : undefined}
            onClick={() => choose(m.id)}
          />
        ))}
      </GroupBox>
    </Section>
  );
}

function PatternList({
  setting,
  title,
  placeholder,
  tone,
}: {
  setting: "alwaysAskPatterns" | "autoApprovePatterns";
  title: string;
  placeholder: string;
  tone: "amber" | "emerald";
}) {
  const list = usePreferencesStore((s) => s[setting]);
  const [text, setText] = useState("");
  const add = () => {
    const next = addPattern(list, text);
    if (next.length !== list.length) writeSetting(setting, next);
    setText("");
  };
  return (
    <Row
      stacked
      title={title}
      control={
        <div>
          <div className="tv-settings-pattern-field">
            <Input
              aria-label={title}
              value={text}
              placeholder={placeholder}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && add()}
            />
            <Button size="xs" variant="outline" disabled={addPattern(list, text).length === list.length} onClick={add}>
              Add
            </Button>
          </div>
          <div className="tv-settings-chips">
            {list.map((p) => (
              <Chip
                key={p}
                tone={tone}
                label={p}
                removeLabel={`Remove ${p}`}
                onRemove={() =>
                  writeSetting(
                    setting,
                    list.filter((x) => x !== p),
                  )
                }
              />
            ))}
          </div>
        </div>
      }
    />
  );
}

export function PermissionsPage() {
  const timeout = usePreferencesStore((s) => s.commandTimeoutSec);
  return (
    <PageFrame
      title="Permissions"
      description="How much Torvanel may do on its own. This applies to every chat, and can be switched from the composer any time."
    >
      <AccessSection />
      <Section title="Execution Safety" description="Command runtime limits and secret redaction across logs and exports.">
        <GroupBox>
          <Row
            rowKey="command-timeout"
            title="Command execution timeout"
            description="Abort hung shell commands after this duration."
            control={
              <ChoiceButtons
                label="Command execution timeout"
                value={timeout}
                choices={COMMAND_TIMEOUTS}
                onChoose={(v) => writeSetting("commandTimeoutSec", v)}
              />
            }
          />
          <Row
            rowKey="redact-secrets"
            title="Redact secrets in copied logs"
            description="Mask API keys, bearer tokens, and .env values when copying diagnostic bundles."
            control={<SettingSwitch setting="redactSecretsInLogs" label="Redact secrets in copied logs" />}
          />
        </GroupBox>
      </Section>
      <Section title="Command & Path Rules" description="Explicit glob patterns that override the default autonomy mode.">
        <GroupBox>
          <PatternList setting="alwaysAskPatterns" title="Always ask before running / touching" placeholder="e.g. Bash(git push *), *.prod.*" tone="amber" />
          <PatternList setting="autoApprovePatterns" title="Auto-approve safe patterns" placeholder="e.g. Bash(bun test *), Bash(git status)" tone="emerald" />
        </GroupBox>
      </Section>
      <Section title="Always refused" description="Whatever the mode, these never happen.">
        <p className="tv-settings-section-description">
          Torvanel refuses to read secret files (keys, .env, credential stores), write outside the project, or run filesystem-wiping commands. Allow rules you
          saved with “Always” are still honoured; review them with /permissions in chat.
        </p>
      </Section>
    </PageFrame>
  );
}
