// Where the current workspace lives: the local machine or a WSL distribution. The command
// facade adds this environment to file, shell, git and search calls.
import { create } from "zustand";

import { callCommand, hostEnv } from "./native/bridge";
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
  refreshDistros(): Promise<string[]>;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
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
  async refreshDistros() {
    set({ loading: true, error: null });
    try {
      const listed = await callCommand<unknown>("wsl_list_distros");
      const distros = Array.isArray(listed) ? listed.filter((d): d is string => typeof d === "string") : [];
      set({ distros, loading: false });
      return distros;
    } catch (error) {
      set({ distros: [], error: errorText(error), loading: false });
      return [];
    }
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

// The home folder of a WSL distribution.
export function wslHome(distro: string): Promise<string> {
  return callCommand<string>("wsl_home", { distro });
}
