// Editing custom themes in the editor: "torvanel://theme-edit" creates or opens a theme file;
// a theme file saved from the editor is validated and, when valid, applied at once.
import { useEffect, useRef } from "react";

import { currentWindow, isDesktopHost, listen, type UnlistenFn } from "../../platform/host";
import { native } from "../../platform/native";
import type { ReadText } from "../../platform/native/replies/files";
import { setters } from "../../platform/settings/store";
import { isThemeFile, loadCustomThemes, newCustomTheme, saveCustomTheme, themeFilePath, themesFolder } from "./customThemes";
import { parseTheme } from "./validate";

export const THEME_EDIT_EVENT = "torvanel://theme-edit";
export const FILE_WRITTEN_EVENT = "fs:file-written";

export interface ThemeEditingHost {
  // True when an editor tab already shows this file.
  isFileOpen(path: string): boolean;
  openFile(path: string): void;
}

export async function editTheme(action: string, id: string | undefined, host: ThemeEditingHost): Promise<void> {
  let theme;
  if (action === "create") {
    theme = newCustomTheme();
    await saveCustomTheme(theme);
  } else {
    theme = (await loadCustomThemes()).find((t) => t.id === id);
    if (!theme) return;
  }
  const folder = await themesFolder();
  const file = themeFilePath(folder, theme.id);
  // Theme files live in the configuration folder, outside any workspace.
  if (!host.isFileOpen(file)) {
    await native.statLocal(folder).catch(() => native.createDirLocal(folder));
    await native.writeFileLocal(file, JSON.stringify(theme, null, 2), "theme");
  }
  await setters.setThemeId(theme.id);
  host.openFile(file);
  await currentWindow()
    .setFocus()
    .catch(() => {});
}

// Reads a saved theme file; a valid theme is stored (and so applied when it is the current one).
export async function ingestThemeFile(path: string): Promise<void> {
  let read: ReadText;
  try {
    read = await native.readFileLocal(path);
  } catch (error) {
    console.error("[torvanel] theme ingest failed:", error);
    return;
  }
  if (read.kind !== "text") return;
  const checked = parseTheme(read.content);
  if (!checked.ok) {
    console.warn("[torvanel] theme not applied:", checked.error);
    return;
  }
  await saveCustomTheme(checked.theme).catch((error) => console.error("[torvanel] theme ingest failed:", error));
}

export function useThemeEditing(host: ThemeEditingHost): void {
  const ref = useRef(host);
  ref.current = host;
  useEffect(() => {
    if (!isDesktopHost()) return;
    const unlistens: UnlistenFn[] = [];
    let stopped = false;
    const keep = (u: UnlistenFn) => (stopped ? u() : unlistens.push(u));
    listen<{ action?: unknown; id?: unknown }>(THEME_EDIT_EVENT, ({ payload }) => {
      const action = typeof payload?.action === "string" ? payload.action : "";
      const id = typeof payload?.id === "string" ? payload.id : undefined;
      editTheme(action, id, ref.current).catch((error) => console.error("[torvanel] theme edit failed:", error));
    }).then(keep, () => {});
    listen<{ path?: unknown; source?: unknown }>(FILE_WRITTEN_EVENT, ({ payload }) => {
      if (payload?.source !== "editor" || typeof payload.path !== "string" || !isThemeFile(payload.path)) return;
      void ingestThemeFile(payload.path);
    }).then(keep, () => {});
    return () => {
      stopped = true;
      unlistens.splice(0).forEach((u) => u());
    };
  }, []);
}
