// The Devices & Worktrees page: where agent work runs, worktree isolation, remote control of
// this desktop and the devices linked to the account.
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { SettingSwitch } from "../choices";
import { SyncedDevices } from "./SyncedDevices";
import { writeSetting } from "../write";

// WSL exists only on Windows; on this platform the row is shown but cannot be chosen.
const TARGETS = [
  { id: "local", title: "This PC (Local)", description: "Run commands and file tools directly on this machine." },
  { id: "wsl", title: "WSL", description: "Route Linux toolchains and shells through Windows Subsystem for Linux.", unavailable: true },
  { id: "cloud", title: "Torvanel Cloud", description: "Run isolated turns on paired cloud sandboxes when away from this desk." },
] as const;

function TargetSection() {
  const target = usePreferencesStore((s) => s.executionTarget);
  return (
    <Section title="Devices" description="Choose where new agent turns and shells run unless overridden by a Space or Bot.">
      <GroupBox>
        {TARGETS.map((t, i) => {
          const unavailable = "unavailable" in t && t.unavailable;
          return (
            <Row
              key={t.id}
              rowKey={i === 0 ? "execution-target" : undefined}
              title={t.title}
              description={unavailable ? `${t.description} Not available on this system.` : t.description}
              selected={target === t.id}
              disabled={unavailable}
              value={target === t.id ? "Active" : unavailable ? "Unavailable" : "Select"}
              onClick={() => writeSetting("executionTarget", t.id)}
            />
          );
        })}
      </GroupBox>
    </Section>
  );
}

export function DevicesPage() {
  return (
    <PageFrame title="Devices & Worktrees" description="Choose where agent workloads run, manage paired devices, and configure Git worktree isolation.">
      <TargetSection />
      <Section title="Git Worktree Isolation" description="Keep parallel edits in isolated worktrees so concurrent agents never collide.">
        <GroupBox>
          <Row
            rowKey="worktree-isolation"
            title="Isolate parallel subagents in worktrees"
            description="Create a temporary Git worktree for write-capable subagent lanes by default."
            control={<SettingSwitch setting="worktreeIsolationDefault" label="Isolate parallel subagents in worktrees" />}
          />
          <Row
            rowKey="worktree-cleanup"
            title="Auto-cleanup finished worktrees"
            description="Prune temporary agent worktrees after their changes are merged or discarded."
            control={<SettingSwitch setting="worktreeAutoCleanup" label="Auto-cleanup finished worktrees" />}
          />
        </GroupBox>
      </Section>
      <Section title="Remote Control" description="Whether your signed-in devices may drive this desktop through the product's cloud.">
        <GroupBox>
          <Row
            rowKey="remote-control"
            title="Allow remote control of this desktop"
            description="Lets your other signed-in devices start turns and shells here. Off unless you turn it on."
            control={<SettingSwitch setting="remoteControlEnabled" label="Allow remote control of this desktop" />}
          />
        </GroupBox>
      </Section>
      <SyncedDevices />
    </PageFrame>
  );
}
