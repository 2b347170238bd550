// The few diffs loaded last, shared by every diff tab: a hit is shown at once, a second tab
// asking while the first request runs shares it, and the source-control panel forgets the
// diffs of the files it changes.
import { native } from "../../platform/native";
import type { FileDiff } from "../../platform/native/replies/git";
import { currentEnvKey } from "../../platform/workspaceEnv";

export interface LoadedDiff {
  originalContent: string;
  modifiedContent: string;
  isBinary: boolean;
  fallbackPatch: string | null;
}

export interface DiffPort {
  working(repoRoot: string, path: string, staged: boolean, originalPath?: string): Promise<LoadedDiff>;
  commitFile(repoRoot: string, sha: string, path: string, originalPath?: string): Promise<LoadedDiff>;
  envKey(): string;
}

export const DIFF_CACHE_SIZE = 6;

export class DiffCache {
  private readonly stored = new Map<string, LoadedDiff>();
  private readonly inFlight = new Map<string, Promise<LoadedDiff>>();

  constructor(private readonly port: DiffPort) {}

  workingDiffKey(repoRoot: string, mode: string, path: string): string {
    return `${this.port.envKey()}|${repoRoot}|w|${mode}|${path}`;
  }
  commitDiffKey(repoRoot: string, sha: string, path: string): string {
    return `${this.port.envKey()}|${repoRoot}|c|${sha}|${path}`;
  }

  peekDiff(key: string): LoadedDiff | undefined {
    const hit = this.stored.get(key);
    if (hit) {
      this.stored.delete(key);
      this.stored.set(key, hit);
    }
    return hit;
  }
  forgetDiff(key: string): void {
    this.stored.delete(key);
  }
  forgetRepoDiffs(repoRoot: string): void {
    const prefix = `${this.port.envKey()}|${repoRoot}|`;
    for (const key of [...this.stored.keys()]) if (key.startsWith(prefix)) this.stored.delete(key);
  }

  loadWorkingDiff(repoRoot: string, path: string, mode: string, originalPath?: string): Promise<LoadedDiff> {
    return this.load(this.workingDiffKey(repoRoot, mode, path), () => this.port.working(repoRoot, path, mode === "+", originalPath));
  }
  loadCommitFileDiff(repoRoot: string, sha: string, path: string, originalPath?: string): Promise<LoadedDiff> {
    return this.load(this.commitDiffKey(repoRoot, sha, path), () => this.port.commitFile(repoRoot, sha, path, originalPath));
  }

  private load(key: string, request: () => Promise<LoadedDiff>): Promise<LoadedDiff> {
    const hit = this.peekDiff(key);
    if (hit) return Promise.resolve(hit);
    const running = this.inFlight.get(key);
    if (running) return running;
    const started = request().then((diff) => {
      this.stored.delete(key);
      this.stored.set(key, diff);
      while (this.stored.size > DIFF_CACHE_SIZE) this.stored.delete(this.stored.keys().next().value!);
      return diff;
    });
    this.inFlight.set(key, started);
    const settle = () => void this.inFlight.delete(key);
    started.then(settle, settle);
    return started;
  }
}

const shape = (d: FileDiff): LoadedDiff => ({
  originalContent: d.originalContent,
  modifiedContent: d.modifiedContent,
  isBinary: d.isBinary,
  fallbackPatch: d.fallbackPatch,
});

export const diffCache = new DiffCache({
  working: async (repo, path, staged, originalPath) => shape(await native.gitDiffContent(repo, path, staged, originalPath)),
  commitFile: async (repo, sha, path, originalPath) => shape(await native.gitCommitFileDiff(repo, sha, path, originalPath)),
  envKey: currentEnvKey,
});
