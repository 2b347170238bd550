// Where a workspace lives: the local machine or a WSL distribution, and the text form
// settings keep it in.
export type WorkspaceEnv = { kind: "local" } | { kind: "wsl"; distro: string };

export const LOCAL_ENV: WorkspaceEnv = Object.freeze({ kind: "local" });

// The text form settings keep: "local" or "wsl:<distro>". Anything else means local.
export function envKey(env: WorkspaceEnv): string {
  return env.kind === "wsl" ? `wsl:${env.distro}` : "local";
}

export function envFromKey(key: string): WorkspaceEnv {
  if (key.startsWith("wsl:") && key.length > 4) return { kind: "wsl", distro: key.slice(4) };
  return { kind: "local" };
}
