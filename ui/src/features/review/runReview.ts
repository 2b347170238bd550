// Opening the review of a finished agent run: the files changed since the snapshot the run's
// user message carries, each with its texts from the snapshot store, the first one's review tab
// in the chat's side pane, and after each decision the next pending file's tab.
import { native } from "../../platform/native";
import { textOf } from "../../platform/native/replies/files";
import type { DiffEntry, FileDiff } from "../../platform/native/replies/snapshot";
import { useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { openReviewDiff } from "../../workspace/tabs/openers";
import { createReviewStore, workspaceFilePath, type FileStamp, type ReviewFile, type ReviewPort, type ReviewState } from "./reviewStore";
import { errorText } from "../../platform/strings";

export const nativeReviewPort: ReviewPort = {
  savePending: (workspace, hash, sessionId) => native.gitSnapshotSavePendingReview(workspace, hash, sessionId),
  clearPending: (workspace) => native.gitSnapshotClearPendingReview(workspace),
  async readText(path) {
    return textOf(await native.readFile(path));
  },
  async stamp(path) {
    try {
      const { size, mtime } = await native.stat(path);
      return { size, mtime };
    } catch {
      return null;
    }
  },
  restoreFile: (workspace, hash, file) => native.gitSnapshotRestoreFile(workspace, hash, file),
};

export const reviewStore = createReviewStore(nativeReviewPort);

export const REVIEW_KEY_PREFIX = "review:";
export const reviewKeyOf = (hash: string, file: string) => `${REVIEW_KEY_PREFIX}${hash}:${file}`;

export interface RunReviewDeps {
  store: typeof reviewStore;
  port: ReviewPort;
  // Records the workspace in the snapshot store, so files the run created are compared too.
  track(workspace: string): Promise<unknown>;
  diff(workspace: string, hash: string): Promise<DiffEntry[]>;
  diffFile(workspace: string, hash: string, file: string): Promise<FileDiff>;
  openTab(file: ReviewFile, reviewKey: string, sessionId: string | null): void;
}

// The review tab of a file, shown in the run's chat side pane.
function openInSidePane(file: ReviewFile, reviewKey: string, sessionId: string | null): void {
  const id = openReviewDiff({
    path: file.file,
    originalContent: file.originalContent,
    modifiedContent: file.modifiedContent,
    isNewFile: file.originalContent === "" && file.additions > 0 && file.deletions === 0,
    isBinary: file.isBinary,
    truncated: file.truncated,
    reviewKey,
  });
  if (id !== null && sessionId) useSidePaneStore.getState().open(sessionId, id);
}

const defaultDeps = (): RunReviewDeps => ({
  store: reviewStore,
  port: nativeReviewPort,
  track: (workspace) => native.gitSnapshotTrack(workspace),
  diff: (workspace, hash) => native.gitSnapshotDiff(workspace, hash),
  diffFile: (workspace, hash, file) => native.gitSnapshotDiffFile(workspace, hash, file),
  openTab: openInSidePane,
});

async function fill(deps: RunReviewDeps, workspace: string, hash: string, entry: DiffEntry): Promise<ReviewFile> {
  const d = await deps.diffFile(workspace, hash, entry.file);
  const file: ReviewFile = {
    file: entry.file,
    originalContent: d.originalContent,
    modifiedContent: d.modifiedContent,
    truncated: d.truncated,
    isBinary: d.isBinary,
    additions: entry.additions,
    deletions: entry.deletions,
  };
  if (file.truncated || file.isBinary) {
    let stamp: FileStamp | null = null;
    try {
      stamp = await deps.port.stamp(workspaceFilePath(workspace, entry.file));
    } catch {
      stamp = null;
    }
    file.stamp = stamp;
  }
  return file;
}

// Opens the focused pending file's tab; nothing when the review is empty.
export function openCurrentReviewTab(deps: Pick<RunReviewDeps, "store" | "openTab"> = defaultDeps()): void {
  const s: ReviewState = deps.store.getState();
  const file = s.files[s.currentIndex];
  if (file && s.hash) deps.openTab(file, reviewKeyOf(s.hash, file.file), s.sessionId);
}

export async function openRunReview(run: { sessionId: string; hash: string; workspace: string }, deps: RunReviewDeps = defaultDeps()): Promise<void> {
  let entries: DiffEntry[];
  // The diff compares with the files the snapshot store has seen: a snapshot of the workspace as
  // the run left it brings in the files the run created.
  await deps.track(run.workspace).catch((e) => console.warn("[review] recording the run's files failed:", e));
  try {
    entries = await deps.diff(run.workspace, run.hash);
  } catch (e) {
    console.warn("[review] listing the run's changes failed:", e);
    return;
  }
  if (!Array.isArray(entries) || entries.length === 0) return;
  const store = deps.store.getState();
  store.show(run);
  try {
    const files = await Promise.all(entries.map((e) => fill(deps, run.workspace, run.hash, e)));
    // A newer review took the store meanwhile.
    if (deps.store.getState().hash !== run.hash) return;
    deps.store.getState().replaceFiles(files);
  } catch (e) {
    deps.store.getState().setError(errorText(e));
    return;
  }
  openCurrentReviewTab(deps);
}
