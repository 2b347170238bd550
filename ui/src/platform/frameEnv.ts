// The frame's view of where it works: the home folder of the current environment and the
// launch folder. Adopting an environment (a space's, at restore and on every space change)
// switches the environment store and the home folder together.
import { create } from "zustand";

import { isDesktopHost, path } from "./host";
import { getLaunchDir } from "./launch";
import { native } from "./native/native";
import { useWorkspaceEnvStore, type WorkspaceEnv } from "./workspaceEnv";

interface FrameEnvState {
  home: string | null;
  launchCwd: string | undefined;
  launchCwdResolved: boolean;
}

export const useFrameEnvStore = create<FrameEnvState>(() => ({
  home: null,
  launchCwd: undefined,
  launchCwdResolved: false,
}));

const slashes = (p: string) => p.replace(/\\/g, "/");

async function localHome(): Promise<string> {
  if (!isDesktopHost()) throw new Error("no desktop host");
  return slashes(await path.homeDir());
}

function authorize(folder: string, env?: WorkspaceEnv): Promise<void> {
  return native.workspaceAuthorize(folder, env).then(
    () => {},
    () => {},
  );
}

// At mount: the local home folder (authorised in the background), then the launch folder.
export async function initFrameEnv(): Promise<void> {
  try {
    const home = await localHome();
    useFrameEnvStore.setState({ home });
    void authorize(home, { kind: "local" });
  } catch {
    useFrameEnvStore.setState({ home: null });
  }
  useFrameEnvStore.setState({ launchCwd: getLaunchDir(), launchCwdResolved: true });
}

// Switches to `env` and answers its home folder, or null when it cannot be resolved.
export async function adoptWorkspaceEnv(env: WorkspaceEnv): Promise<string | null> {
  const next: WorkspaceEnv = env.kind === "wsl" ? { kind: "wsl", distro: env.distro } : { kind: "local" };
  useWorkspaceEnvStore.getState().setEnv(next);
  let home: string;
  try {
    home = next.kind === "wsl" ? await native.wslHome(next.distro) : await localHome();
  } catch {
    return null;
  }
  useFrameEnvStore.setState({ home });
  await authorize(home, next);
  return home;
}
