// One subscription to the back end's file-change events, and the batching that hands the
// changed paths to the agent's caches for re-indexing.
import { isDesktopHost, listen, type UnlistenFn } from "../../platform/host";
import { native } from "../../platform/native";

export type ChangeHandler = (paths: string[]) => void;

interface ChangePayload {
  paths?: unknown;
  path?: unknown;
}

function changedPaths(payload: ChangePayload | null | undefined): string[] {
  if (Array.isArray(payload?.paths)) return payload.paths.filter((p): p is string => typeof p === "string");
  return typeof payload?.path === "string" ? [payload.path] : [];
}

// `listen` hears broadcasts and events sent to this window alike, so each event is
// subscribed once.
export function subscribeFileChanges(handler: ChangeHandler): () => void {
  if (!isDesktopHost()) return () => {};
  const stops: Array<Promise<UnlistenFn>> = ["fs:changed", "fs:file-written"].map((event) =>
    listen<ChangePayload>(event, (e) => {
      const paths = changedPaths(e.payload);
      if (paths.length > 0) handler(paths);
    }),
  );
  return () => {
    for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
  };
}

export const REINDEX_DELAY_MS = 300;

// Paths collect for 300 ms counted from the first addition (not the last, so a steady
// stream of changes still flushes), then the space's caches are told once.
export function createReindexBatcher(spaceRoot: () => string | null) {
  const pending = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  function flush() {
    timer = null;
    const root = spaceRoot();
    const paths = [...pending];
    pending.clear();
    if (!root || paths.length === 0 || !isDesktopHost()) return;
    void native.harnessInvalidateContext(root).catch(() => {});
    void native.harnessInvalidateRepoIndex(root).catch(() => {});
  }
  return {
    add(paths: string[]) {
      for (const p of paths) pending.add(p);
      timer ??= setTimeout(flush, REINDEX_DELAY_MS);
    },
    dispose() {
      if (timer) clearTimeout(timer);
      timer = null;
      pending.clear();
    },
  };
}
