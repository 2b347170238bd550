// The review of one agent run: the files it changed, compared with the snapshot taken before
// the run, each accepted (kept as the run left it) or rejected (put back from the snapshot).
// A reject never overwrites a later edit: a text file must still read as the run left it, and a
// file too large or binary to compare must still have the size and time it had when the review
// was filled.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../../platform/strings";

export interface FileStamp {
  size: number;
  mtime: number;
}

export interface ReviewFile {
  file: string;
  originalContent: string;
  modifiedContent: string;
  truncated: boolean;
  isBinary: boolean;
  additions: number;
  deletions: number;
  // For truncated or binary entries: the file's size and time when the review was filled
  // (null when it did not exist then).
  stamp?: FileStamp | null;
}

// What the store needs of the back end; errors reject with the back end's text.
export interface ReviewPort {
  savePending(workspace: string, hash: string, sessionId: string): Promise<unknown>;
  clearPending(workspace: string): Promise<unknown>;
  // The file's text, or null when it is not text.
  readText(path: string): Promise<string | null>;
  // Size and time, or null when the file does not exist.
  stamp(path: string): Promise<FileStamp | null>;
  restoreFile(workspace: string, hash: string, file: string): Promise<unknown>;
}

export interface ReviewState {
  visible: boolean;
  loading: boolean;
  error: string | null;
  files: ReviewFile[];
  currentIndex: number;
  hash: string | null;
  workspace: string | null;
  sessionId: string | null;
  reviewedCount: number;
  totalCount: number;
  dismissedCount: number;
  show(o: { hash: string; workspace: string; sessionId: string }): void;
  replaceFiles(files: ReviewFile[]): void;
  setCurrentIndex(index: number): void;
  setLoading(loading: boolean): void;
  setError(error: string | null): void;
  acceptFile(file: string): void;
  acceptAll(): void;
  rejectFile(file: string): Promise<boolean>;
  dismiss(): void;
}

const INITIAL = {
  visible: false,
  loading: false,
  error: null,
  files: [] as ReviewFile[],
  currentIndex: 0,
  hash: null,
  workspace: null,
  sessionId: null,
  reviewedCount: 0,
  totalCount: 0,
  dismissedCount: 0,
};

export function clampIndex(index: unknown, length: number): number {
  if (length <= 0) return 0;
  const n = typeof index === "number" && Number.isFinite(index) ? Math.trunc(index) : 0;
  return Math.min(Math.max(n, 0), length - 1);
}

// The focus after removing `file`: it moves up by one when the removed file lay before it.
export function indexAfterRemoval(files: readonly ReviewFile[], current: number, file: string): number {
  const removed = files.findIndex((f) => f.file === file);
  if (removed < 0) return clampIndex(current, files.length);
  return clampIndex(removed < current ? current - 1 : current, files.length - 1);
}

export function workspaceFilePath(workspace: string, file: string): string {
  return `${workspace.replace(/[\\/]+$/, "")}/${file.replace(/\\/g, "/").replace(/^\/+/, "")}`;
}

const sameStamp = (a: FileStamp | null | undefined, b: FileStamp | null) => (a ?? null) === b || (!!a && !!b && a.size === b.size && a.mtime === b.mtime);

const ignore = (p: Promise<unknown>) => void p.catch(() => {});

export function createReviewStore(port: ReviewPort): StoreApi<ReviewState> {
  const store: StoreApi<ReviewState> = createStore<ReviewState>((set, get) => {
    const remove = (file: string) => {
      const s = get();
      set({
        files: s.files.filter((f) => f.file !== file),
        currentIndex: indexAfterRemoval(s.files, s.currentIndex, file),
        reviewedCount: s.reviewedCount + 1,
      });
    };
    // Whether the file on disk is no longer what the run left behind.
    const changedSinceRun = async (workspace: string, entry: ReviewFile): Promise<boolean> => {
      const path = workspaceFilePath(workspace, entry.file);
      try {
        if (entry.truncated || entry.isBinary) {
          const now = await port.stamp(path);
          // Gone now: restoring overwrites nothing.
          return now !== null && !sameStamp(entry.stamp, now);
        }
        const text = await port.readText(path);
        return text !== null && text !== entry.modifiedContent;
      } catch {
        // A read failure does not stop the revert.
        return false;
      }
    };
    return {
      ...INITIAL,
      show({ hash, workspace, sessionId }) {
        set({ ...INITIAL, visible: true, loading: true, hash, workspace, sessionId });
        ignore(port.savePending(workspace, hash, sessionId));
      },
      replaceFiles(files) {
        const s = get();
        set({
          files,
          currentIndex: clampIndex(s.currentIndex, files.length),
          loading: false,
          error: null,
          totalCount: s.totalCount !== 0 ? s.totalCount : files.length,
        });
      },
      setCurrentIndex: (index) => set({ currentIndex: clampIndex(index, get().files.length) }),
      setLoading: (loading) => set({ loading }),
      setError: (error) => set({ error, loading: false }),
      acceptFile(file) {
        if (get().files.some((f) => f.file === file)) remove(file);
      },
      acceptAll() {
        const s = get();
        set({ reviewedCount: s.reviewedCount + s.files.length, files: [], currentIndex: 0 });
        if (s.workspace) ignore(port.clearPending(s.workspace));
      },
      async rejectFile(file) {
        const { files, hash, workspace } = get();
        const entry = files.find((f) => f.file === file);
        if (!entry || !hash || !workspace) return false;
        if (await changedSinceRun(workspace, entry)) {
          set({ error: `Not reverting ${file} — it changed after the run finished. Review it manually.` });
          return false;
        }
        try {
          await port.restoreFile(workspace, hash, file);
        } catch (e) {
          set({ error: `Failed to revert ${file}: ${errorText(e)}` });
          return false;
        }
        // Another decision may have settled the file meanwhile.
        if (!get().files.some((f) => f.file === file)) return true;
        remove(file);
        set({ error: null });
        return true;
      },
      dismiss() {
        const { workspace, reviewedCount, totalCount, dismissedCount } = get();
        set({ ...INITIAL, reviewedCount, totalCount, dismissedCount });
        if (workspace) ignore(port.clearPending(workspace));
      },
    };
  });
  return store;
}
