// Where the current workspace lives: the local machine or a WSL distribution. The command
// facade adds this environment to file, shell, git and search calls, so this store does not
// call the back end itself: the distributions it lists are filled in by ./wslDistros.
import { create } from "zustand";

import { hostEnv } from "./native/bridge";
import { envKey, type WorkspaceEnv } from "./native/env";
import { setters } from "./settings/store";

export { envFromKey, envKey, LOCAL_ENV, type WorkspaceEnv } from "./native/env";

function normalized(env: WorkspaceEnv): WorkspaceEnv {
  return env.kind === "wsl" ? { kind: "wsl", distro: env.distro } : { kind: "local" };
}

interface WorkspaceEnvState {
  env: WorkspaceEnv;
  distros: string[];
  loading: boolean;
  error: string | null;
  setEnv(env: WorkspaceEnv): void;
}

export const useWorkspaceEnvStore = create<WorkspaceEnvState>((set) => ({
  env: { kind: "local" },
  distros: [],
  loading: false,
  error: null,
  setEnv(env) {
    const next = normalized(env);
    set({ env: next });
    if (next.kind === "wsl") setters.setLastWslDistro(next.distro).catch((error) => console.error("[torvanel] saving lastWslDistro failed:", error));
  },
}));

export function currentEnv(): WorkspaceEnv {
  return useWorkspaceEnvStore.getState().env;
}

export function currentEnvKey(): string {
  return envKey(currentEnv());
}

// The environment the facade adds to calls: the host bridge's, else the store's.
export function callEnv(): WorkspaceEnv {
  try {
    const fromHost = hostEnv();
    return fromHost ? fromHost() : currentEnv();
  } catch {
    return { kind: "local" };
  }
}
