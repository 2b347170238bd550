// The git state of the repository holding a folder: loaded on demand, refreshed when the folder
// or environment changes and when the window gains focus, with the remote fetched at most every
// five minutes on its own, and the remote actions fetch, pull (fast-forward only) and push. One
// load is current at a time; answers of older loads are dropped.
import { createStore, type StoreApi } from "zustand/vanilla";

import type { RepoInfo } from "../../platform/native/replies/git";
import { announceGitChange } from "../../workspace/gitChanges";
import type { RepoStatus } from "./status";

export type { RepoInfo };

export type RemoteMode = "never" | "auto" | "always";
export type RemoteAction = "fetch" | "pull" | "push";

export interface ScmPort {
  panelSnapshot(cwd: string): Promise<{ repo: RepoInfo | null; status: RepoStatus | null }>;
  status(repoRoot: string): Promise<RepoStatus>;
  fetch(repoRoot: string): Promise<unknown>;
  pullFfOnly(repoRoot: string): Promise<unknown>;
  push(repoRoot: string): Promise<unknown>;
}

export interface ScmState {
  repo: RepoInfo | null;
  status: RepoStatus | null;
  hasRepo: boolean;
  isLoading: boolean;
  localError: string | null;
  busyAction: RemoteAction | null;
  lastRemoteError: string | null;
  // A load has finished since the folder or environment was last set.
  loaded: boolean;
}

export interface RemoteResult {
  ok: boolean;
  action: RemoteAction | null;
  error?: string;
  blocked?: "no-repo" | "missing-upstream" | "diverged";
}

export const AUTO_FETCH_MS = 300_000;
const FETCH_MEMORY = 16;
const RECENT_LOAD_MS = 2000;
const FOCUS_QUIET_MS = 1500;
const FOCUS_DELAY_MS = 400;
const IDLE_TIMEOUT_MS = 600;

const EMPTY: ScmState = {
  repo: null,
  status: null,
  hasRepo: false,
  isLoading: false,
  localError: null,
  busyAction: null,
  lastRemoteError: null,
  loaded: false,
};

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : "") || "Unknown source control error";
const slash = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
export const isInside = (path: string, root: string) => {
  const [p, r] = [slash(path), slash(root)];
  return p === r || p.startsWith(`${r}/`);
};

// When each repository was last fetched, the least recently fetched dropped first.
const fetchedAt = new Map<string, number>();
function noteFetch(repoRoot: string, at: number): void {
  fetchedAt.delete(repoRoot);
  fetchedAt.set(repoRoot, at);
  while (fetchedAt.size > FETCH_MEMORY) fetchedAt.delete(fetchedAt.keys().next().value!);
}

// The branch's upstream as git last said it: a status answers for the branch checked out now (null
// when it has none), the repository record only for the branch it was found on.
export const currentUpstream = (repo: RepoInfo | null, status: RepoStatus | null): string | null => (status ? status.upstream : (repo?.upstream ?? null));

const remoteRank: Record<RemoteMode, number> = { never: 0, auto: 1, always: 2 };

export interface SourceControlOptions {
  now?: () => number;
  // Runs `fn` when the page is idle (the browser's idle callback, else a zero-delay timer).
  whenIdle?: (fn: () => void) => () => void;
}

function browserIdle(fn: () => void): () => void {
  const w = globalThis as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  if (w.requestIdleCallback && w.cancelIdleCallback) {
    const id = w.requestIdleCallback(fn, { timeout: IDLE_TIMEOUT_MS });
    return () => w.cancelIdleCallback!(id);
  }
  const t = setTimeout(fn, 0);
  return () => clearTimeout(t);
}

export class SourceControl {
  readonly store: StoreApi<ScmState> = createStore<ScmState>(() => ({ ...EMPTY }));
  private path: string | null = null;
  private enabled = false;
  private env: string | null = null;
  private counter = 0;
  private inFlight: { path: string; remote: RemoteMode; promise: Promise<void> } | null = null;
  private lastLoadEnd = -Infinity;
  private lastLoadPath: string | null = null;
  private cancelIdle: (() => void) | null = null;
  private focusTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly now: () => number;
  private readonly whenIdle: (fn: () => void) => () => void;

  constructor(
    private readonly port: ScmPort,
    options: SourceControlOptions = {},
  ) {
    this.now = options.now ?? (() => Date.now());
    this.whenIdle = options.whenIdle ?? browserIdle;
  }

  private get state() {
    return this.store.getState();
  }
  private set(patch: Partial<ScmState>) {
    this.store.setState(patch);
  }

  // The folder, environment and enabled flag the panel follows; a change schedules a refresh.
  follow(path: string | null, envKey: string, enabled = true): void {
    const envChanged = this.env !== null && this.env !== envKey;
    if (path === this.path && envKey === this.env && enabled === this.enabled) return;
    this.path = path;
    this.env = envKey;
    this.enabled = enabled;
    if (envChanged) this.reset();
    if (!enabled) return;
    if (!path) return this.reset();
    this.set({ lastRemoteError: null });
    const { repo } = this.state;
    const recent = this.now() - this.lastLoadEnd < RECENT_LOAD_MS;
    if (repo && recent && this.lastLoadPath !== null && isInside(path, repo.repoRoot) && isInside(this.lastLoadPath, repo.repoRoot)) return;
    this.cancelIdle?.();
    this.cancelIdle = this.whenIdle(() => {
      this.cancelIdle = null;
      void this.refresh().catch(() => {});
    });
  }

  private reset(): void {
    this.counter++;
    this.inFlight = null;
    this.cancelIdle?.();
    this.cancelIdle = null;
    this.set({ ...EMPTY });
  }

  // The window gained focus: a quiet refresh unless a load has just ended.
  onFocus(): void {
    if (!this.enabled || this.now() - this.lastLoadEnd < FOCUS_QUIET_MS) return;
    if (this.focusTimer) clearTimeout(this.focusTimer);
    this.focusTimer = setTimeout(() => {
      this.focusTimer = null;
      void this.refresh().catch(() => {});
    }, FOCUS_DELAY_MS);
  }

  dispose(): void {
    this.counter++;
    this.cancelIdle?.();
    if (this.focusTimer) clearTimeout(this.focusTimer);
  }

  applyStatus(fn: (status: RepoStatus) => RepoStatus): void {
    const { status } = this.state;
    if (status) this.set({ status: fn(status) });
  }

  refresh(options: { remote?: RemoteMode } = {}): Promise<void> {
    const remote = options.remote ?? "never";
    if (!this.enabled) return Promise.resolve();
    const path = this.path;
    if (!path) {
      this.reset();
      return Promise.resolve();
    }
    const running = this.inFlight;
    if (running && running.path === path && remoteRank[running.remote] >= remoteRank[remote]) return running.promise;
    const promise = this.load(path, remote);
    this.inFlight = { path, remote, promise };
    return promise;
  }

  private async load(path: string, remote: RemoteMode): Promise<void> {
    const id = ++this.counter;
    const current = () => id === this.counter;
    this.set({ isLoading: true, localError: null });
    try {
      let repo: RepoInfo | null = null;
      let status: RepoStatus | null = null;
      const known = this.state.repo;
      if (known && isInside(path, known.repoRoot)) {
        try {
          status = await this.port.status(known.repoRoot);
          repo = known;
        } catch {
          status = null;
        }
      }
      if (!status) {
        const snapshot = await this.port.panelSnapshot(path);
        repo = snapshot?.repo ?? null;
        status = snapshot?.status ?? null;
        if (!repo && status?.repoRoot) repo = { repoRoot: status.repoRoot, branch: status.branch, upstream: status.upstream, isDetached: status.isDetached };
      }
      if (!current()) return;
      if (!repo || !status) {
        this.set({ ...EMPTY, busyAction: this.state.busyAction });
        return;
      }
      // The branch may have changed since the repository was found: its record follows the status.
      repo = { ...repo, branch: status.branch, upstream: status.upstream, isDetached: status.isDetached };
      const upstream = status.upstream;
      const last = fetchedAt.get(repo.repoRoot);
      const due = remote === "always" || (remote === "auto" && (last === undefined || this.now() - last >= AUTO_FETCH_MS));
      if (upstream && due) {
        try {
          await this.port.fetch(repo.repoRoot);
          noteFetch(repo.repoRoot, this.now());
          if (!current()) return;
          this.set({ lastRemoteError: null });
          status = await this.port.status(repo.repoRoot);
        } catch (e) {
          if (current()) this.set({ lastRemoteError: errorText(e) });
        }
      }
      if (!current()) return;
      this.set({ repo, status, hasRepo: true, isLoading: false });
    } catch (e) {
      if (current()) this.set({ ...EMPTY, localError: errorText(e), busyAction: this.state.busyAction });
    } finally {
      if (current()) {
        this.lastLoadEnd = this.now();
        this.lastLoadPath = path;
        this.set({ isLoading: false, loaded: true });
        if (this.inFlight?.path === path) this.inFlight = null;
      }
    }
  }

  async runRemoteAction(kind: "contextual" | RemoteAction = "contextual"): Promise<RemoteResult> {
    const { repo, status } = this.state;
    if (!repo || !status) return { ok: false, action: null, blocked: "no-repo" };
    if (!currentUpstream(repo, status)) return { ok: false, action: null, blocked: "missing-upstream" };
    let action: RemoteAction;
    if (kind !== "contextual") action = kind;
    else if (status.ahead > 0 && status.behind > 0) return { ok: false, action: null, blocked: "diverged" };
    else action = status.behind > 0 ? "pull" : status.ahead > 0 ? "push" : "fetch";
    this.set({ busyAction: action });
    try {
      if (action === "push") await this.port.push(repo.repoRoot);
      else {
        await this.port.fetch(repo.repoRoot);
        noteFetch(repo.repoRoot, this.now());
        if (action === "pull") await this.port.pullFfOnly(repo.repoRoot);
      }
      this.set({ lastRemoteError: null });
      // Every view of the repository reloads; this one's load is joined below.
      announceGitChange(repo.repoRoot);
      await this.refresh().catch(() => {});
      return { ok: true, action };
    } catch (e) {
      const error = errorText(e);
      this.set({ lastRemoteError: error });
      announceGitChange(repo.repoRoot);
      await this.refresh().catch(() => {});
      return { ok: false, action, error };
    } finally {
      this.set({ busyAction: null });
    }
  }
}

// Staging actions refresh a little after the last one, so a burst of clicks loads once; a
// failure refreshes at once.
export const ACTION_REFRESH_MS = 180;

export class RefreshAfterActions {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly refresh: () => Promise<void>) {}
  succeeded(): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.refresh().catch(() => {});
    }, ACTION_REFRESH_MS);
  }
  failed(): void {
    this.cancel();
    void this.refresh().catch(() => {});
  }
  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
