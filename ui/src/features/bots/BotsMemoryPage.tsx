// The settings window's Bots & Memory page: the orchestration switches, the shared memory every
// bot reads, the list of bots (each opening the bot editor) and the chat memory's notes.
import { useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { Button } from "../../kit/controls/primitives";
import { Switch, Textarea } from "../../kit/controls/controls";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { setPreference } from "../../platform/settings/store";
import { MemoryPanel } from "../chat";
import { avatarOf, BotAvatar } from "./BotAvatar";
import { useBotsHydrated } from "./BotPicker";
import { DEFAULT_BOT_ID } from "./builtins";
import { useBotsStore } from "./store";
import "./bots.css";

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <section className="tv-bots-section" data-bots-section={title}>
      <h3>{title}</h3>
      <p className="tv-muted">{description}</p>
      {children}
    </section>
  );
}

function Row({ id, label, description, children }: { id: string; label: string; description: string; children: ReactNode }) {
  return (
    <div className="tv-bots-row" data-row={id}>
      <div>
        <strong>{label}</strong>
        <p className="tv-muted">{description}</p>
      </div>
      {children}
    </div>
  );
}

// Switching the permanent default bot also switches the orchestrator bot itself.
export function setPermanentDefaultBot(on: boolean): void {
  void setPreference("permanentDefaultBotEnabled", on);
  useBotsStore.getState().updateBot(DEFAULT_BOT_ID, { enabled: on });
}

function SharedMemoryField() {
  const stored = useStore(useBotsStore, (s) => s.sharedMemory);
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  return (
    <Textarea
      className="tv-mono"
      data-row="shared-bot-memory"
      rows={4}
      style={{ resize: "vertical" }}
      value={text}
      placeholder={"- Stack: TypeScript, React, Rust\n- Timezone: Europe/Berlin"}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => text !== useBotsStore.getState().sharedMemory && useBotsStore.getState().setSharedMemory(text)}
    />
  );
}

export function BotsMemoryPage() {
  useBotsHydrated();
  const bots = useStore(useBotsStore, (s) => s.bots);
  const unavailable = useStore(useBotsStore, (s) => s.unavailable);
  const permanent = usePreferencesStore((s) => s.permanentDefaultBotEnabled);
  const depth = usePreferencesStore((s) => s.maxSubagentDepth);
  const verify = usePreferencesStore((s) => s.autoVerifyGate);
  return (
    <div className="tv-bots-page" data-settings-page="bots">
      <header>
        <h2>Bots &amp; Memory</h2>
        <p className="tv-muted">Orchestration guardrails, shared Markdown memory across all Bots, and global conversation recall.</p>
        {unavailable && (
          <p role="alert" className="tv-bots-unavailable" data-bots-unavailable>
            Bot service unavailable — changes are not saved.
          </p>
        )}
      </header>
      <Section title="Orchestration & Quality Gates" description="Controls how Bots delegate subagents and verify work before finishing.">
        <Row
          id="permanent-default-bot"
          label="Permanent default bot (Torv)"
          description="Keep Torv always available as your do-it-all conversational companion and orchestrator across Spaces and global tasks."
        >
          <Switch checked={permanent} onCheckedChange={setPermanentDefaultBot} aria-label="Permanent default bot (Torv)" />
        </Row>
        <Row id="max-subagent-depth" label="Max subagent depth" description="Maximum nesting depth when Bots spawn parallel specialist subagents.">
          <div className="tv-bots-depth">
            {[1, 2, 3, 4].map((n) => (
              <Button
                key={n}
                size="xs"
                variant={depth === n ? "default" : "outline"}
                aria-pressed={depth === n}
                onClick={() => void setPreference("maxSubagentDepth", n)}
              >
                {n}
              </Button>
            ))}
          </div>
        </Row>
        <Row
          id="auto-verify-gate"
          label="Auto-verification gate"
          description="Encourage Bots to run type-checks and relevant tests before reporting completion."
        >
          <Switch checked={verify} onCheckedChange={(v) => void setPreference("autoVerifyGate", v)} aria-label="Auto-verification gate" />
        </Row>
      </Section>
      <Section title="Shared Bot Memory" description="Facts read by every Bot at the start of every turn (e.g. your stack, timezone, coding conventions).">
        <SharedMemoryField />
      </Section>
      <Section title="Configured Bots" description="Built-in and custom Bots. Click any Bot to edit its Standing Instructions, Memory, or Model.">
        <div className="tv-bots-list">
          {bots.map((b) => (
            <div
              key={b.id}
              role="button"
              tabIndex={0}
              className="tv-bots-list-row"
              data-bot-row={b.id}
              onClick={() => useBotsStore.getState().openEditor(b.id)}
              onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && useBotsStore.getState().openEditor(b.id)}
            >
              <BotAvatar size={22} {...avatarOf(b)} />
              <div className="tv-bots-list-name">
                <strong>{b.name}</strong>
                {!b.enabled && <span className="tv-bot-badge">Disabled</span>}
                <p className="tv-muted">{b.role}</p>
              </div>
              {b.id !== DEFAULT_BOT_ID && (
                <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
                  <Switch checked={b.enabled} aria-label={`Toggle ${b.name}`} onCheckedChange={() => useBotsStore.getState().toggleBotEnabled(b.id)} />
                </span>
              )}
              <span className="tv-bots-configure">Configure →</span>
            </div>
          ))}
        </div>
      </Section>
      <Section title="Global Chat Memory" description="Automatic notes recalled in Torv, Bot, and Space conversations.">
        <div style={{ height: 520 }}>
          <MemoryPanel />
        </div>
      </Section>
    </div>
  );
}
