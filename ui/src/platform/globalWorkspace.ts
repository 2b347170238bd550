// The global workspace folders of the workspace-less chat, asked of the back end once.
import { native } from "./native/native";

export interface GlobalWorkspace {
  workspaceDir: string;
  dataDir: string;
}

let cached: GlobalWorkspace | null = null;
let running: Promise<GlobalWorkspace | null> | null = null;

const nonBlank = (v: string) => v.trim() !== "";

// One call at a time; only a complete answer is kept, so a failure is asked again next time.
export function loadGlobalWorkspace(): Promise<GlobalWorkspace | null> {
  if (cached) return Promise.resolve(cached);
  if (running) return running;
  const load = (async () => {
    try {
      const answer = await native.appWorkspacePaths();
      if (nonBlank(answer.workspaceDir) && nonBlank(answer.dataDir)) cached = { workspaceDir: answer.workspaceDir, dataDir: answer.dataDir };
      return cached;
    } catch (error) {
      console.warn("[ask-torvanel] workspace roots unavailable:", error);
      return null;
    } finally {
      running = null;
    }
  })();
  running = load;
  return load;
}

export function getGlobalWorkspace(): GlobalWorkspace | null {
  return cached;
}

export function globalWorkspaceRoots(): string[] {
  return cached ? [cached.workspaceDir, cached.dataDir] : [];
}

// Tests: forget what was loaded.
export function resetGlobalWorkspace(): void {
  cached = null;
  running = null;
}
