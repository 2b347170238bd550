// Outside changes reach the open editors: a file written by anyone but an editor, changed on
// disk, or touched by an approved AI change reloads the editors showing it (a dirty editor
// refuses, so the user's edits stay and the next save meets the conflict check). The parent
// folders of open editor files stay watched while any editor shows a file in them.
import { useEffect } from "react";

import { isDesktopHost, listen, type UnlistenFn } from "../../platform/host";
import { native } from "../../platform/native";
import { editorHandles } from "../../workspace/tabs/editorHandles";
import type { Tab } from "../../workspace/tabs/types";
import { tabsStore } from "../../workspace/tabs/useTabs";
import { followOpenedEditors } from "./readAhead";

interface ChangePayload {
  paths?: unknown;
  path?: unknown;
  source?: unknown;
}

const pathsOf = (p: ChangePayload | null | undefined): string[] =>
  Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === "string") : typeof p?.path === "string" ? [p.path] : [];

export function reloadEditorsOf(paths: readonly string[]): void {
  const wanted = new Set(paths.map((p) => p.replace(/\\/g, "/")));
  for (const handle of editorHandles().values())
    if (wanted.has(handle.getPath())) void handle.reload().catch((e: unknown) => console.warn("[editor] reload failed", e));
}

// The paths of AI changes newly approved in `tabs`, each approval counted once (`seen`
// remembers them across calls).
export function newlyApprovedPaths(tabs: readonly Tab[], seen: Set<string>): string[] {
  const paths: string[] = [];
  for (const t of tabs) {
    if (t.kind !== "ai-diff" || t.status !== "approved" || seen.has(t.approvalId)) continue;
    seen.add(t.approvalId);
    paths.push(t.path);
  }
  return paths;
}

// Reloads the editors of each AI change as it is approved. The agent's write usually lands
// after the approval; its own "fs:file-written" reloads them again then.
export function followApprovals(store: Pick<typeof tabsStore, "getState" | "subscribe">, reload = reloadEditorsOf): () => void {
  const seen = new Set<string>();
  newlyApprovedPaths(store.getState().tabs, seen);
  return store.subscribe((next, prev) => {
    if (next.tabs === prev.tabs) return;
    const paths = newlyApprovedPaths(next.tabs, seen);
    if (paths.length) reload(paths);
  });
}

export function useEditorReloads(): void {
  useEffect(() => followApprovals(tabsStore), []);
  // The file of an editor tab being opened is read while the page draws the tab.
  useEffect(() => followOpenedEditors(tabsStore), []);
  useEffect(() => {
    if (!isDesktopHost()) return;
    const stops: Promise<UnlistenFn>[] = [
      listen<ChangePayload>("fs:changed", (e) => reloadEditorsOf(pathsOf(e.payload))),
      listen<ChangePayload>("fs:file-written", (e) => {
        if (e.payload?.source !== "editor") reloadEditorsOf(pathsOf(e.payload));
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);
}

const folderOf = (path: string) => path.replace(/\/[^/]*$/, "") || "/";

// Keeps the folders of `paths` watched: added when the first file in them opens, removed when
// the last closes.
export function useWatchedEditorFolders(paths: readonly string[]): void {
  const key = [...new Set(paths.map(folderOf))].sort().join("\n");
  useEffect(() => {
    if (!key || !isDesktopHost()) return;
    const folders = key.split("\n");
    native.watchAdd(folders).catch(() => {});
    return () => void native.watchRemove(folders).catch(() => {});
  }, [key]);
}
