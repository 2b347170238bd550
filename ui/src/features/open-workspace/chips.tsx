// The two chips above the composer that belong to opening a workspace: "No Space" (the chat has
// no folder yet) and the execution target ("Devices").
import { useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { Icon } from "../../kit/icons";
import { setPreference } from "../../platform/settings/store";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useWorkspaceEnvStore } from "../../platform/workspaceEnv";
import { refreshDistros } from "../../platform/wslDistros";
import { chatFolder, usePendingOpen } from "../../workspace/spaces/pendingOpen";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { openSettingsSection } from "../../workspace/settingsPage";
import { useAuth } from "../account";
import { useChatStore } from "../chat";
import { deviceName, type DeviceTarget } from "./deviceTarget";
import "./openWorkspace.css";

export function NoSpaceChip({ sessionId }: { sessionId: string | null }) {
  const session = useStore(useChatStore, (s) => s.sessions.find((x) => x.id === sessionId));
  const folder = useStore(useSpacesStore, (s) => chatFolder(s.spaces, session?.spaceId, s.activeId));
  const [open, setOpen] = useState(false);
  if (folder || session?.botId) return null;
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button className="tv-space-chip" data-no-space-chip title="No Space yet — this chat is not tied to a folder">
          <Icon name="folder" size={12} /> No Space
        </button>
      </PopoverTrigger>
      <PopoverContent align="start" className="tv-device-menu" data-no-space-menu>
        <button data-new-space onClick={() => (setOpen(false), usePendingOpen.getState().openCreate())}>
          <Icon name="folder-plus" size={14} /> New Space…
        </button>
      </PopoverContent>
    </Popover>
  );
}

export function DeviceChip({ sessionId }: { sessionId: string | null }) {
  const session = useStore(useChatStore, (s) => s.sessions.find((x) => x.id === sessionId));
  const preferred = usePreferencesStore((s) => s.executionTarget);
  const signedIn = useStore(useAuth, (s) => s.isAuthenticated);
  const distros = useStore(useWorkspaceEnvStore, (s) => s.distros);
  const [open, setOpen] = useState(false);
  const target = ((session?.deviceTarget ?? preferred) || "local") as DeviceTarget;
  const distro = session?.deviceDistro ?? usePreferencesStore.getState().lastWslDistro;
  const choose = (run: () => void) => (setOpen(false), run());
  const setDevice = (next: DeviceTarget, nextDistro: string | null = null) => {
    if (sessionId) useChatStore.getState().setSessionDevice(sessionId, next, nextDistro);
    void setPreference("executionTarget", next);
  };
  const local = () => {
    setDevice("local");
    useWorkspaceEnvStore.getState().setEnv({ kind: "local" });
  };
  const wsl = (name: string) => {
    setDevice("wsl", name);
    void setPreference("lastWslDistro", name);
    useWorkspaceEnvStore.getState().setEnv({ kind: "wsl", distro: name });
  };
  // The cloud needs the account: signed out, its settings open instead.
  const cloud = () => (signedIn ? setDevice("cloud") : openSettingsSection("account"));
  const check = (on: boolean) => (on ? <Icon name="check" size={14} /> : <span className="tv-device-check" />);
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (next) void refreshDistros();
      }}
    >
      <PopoverTrigger asChild>
        <button className="tv-device-chip" data-device-chip={target} data-highlight={target !== "local" || undefined}>
          Devices: {deviceName(target, distro)}
        </button>
      </PopoverTrigger>
      <PopoverContent align="start" className="tv-device-menu" data-device-menu>
        <h3>Devices</h3>
        <button data-device="local" aria-checked={target === "local"} role="menuitemradio" onClick={() => choose(local)}>
          {check(target === "local")} This PC (Local)
        </button>
        {distros.map((d) => (
          <button key={d} data-device={`wsl:${d}`} aria-checked={target === "wsl" && distro === d} role="menuitemradio" onClick={() => choose(() => wsl(d))}>
            {check(target === "wsl" && distro === d)} WSL · {d}
          </button>
        ))}
        <button data-device="cloud" aria-checked={target === "cloud"} role="menuitemradio" onClick={() => choose(cloud)}>
          {check(target === "cloud")} Torvanel Cloud{!signedIn && <span className="tv-muted"> Sign in</span>}
        </button>
        <hr />
        <button data-device-settings onClick={() => choose(() => openSettingsSection("devices"))}>
          Devices &amp; Worktrees Settings…
        </button>
      </PopoverContent>
    </Popover>
  );
}
