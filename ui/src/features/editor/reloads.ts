// Outside changes reach the open editors: a file written by anyone but an editor, or changed
// on disk, reloads the editors showing it (a dirty editor refuses). The parent folders of
// open editor files stay watched while any editor shows a file in them.
import { useEffect } from "react";

import { isDesktopHost, listen, type UnlistenFn } from "../../platform/host";
import { native } from "../../platform/native";
import { editorHandles } from "../../workspace/tabs/editorHandles";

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

export function useEditorReloads(): void {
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
