// The first read of the file an editor tab opens on, started the moment the tab becomes the
// active one: the back end reads while the page draws the tab, and the tab's first load takes
// the answer instead of asking again.
import type { ReadText } from "../../platform/native/replies/files";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { Tab } from "../../workspace/tabs/types";
import { nativeFiles, type FileAccess } from "./session";

// An answer no load takes by then (a tab closed at once) is dropped with its text.
export const READ_AHEAD_MS = 2000;

const started = new Map<string, Promise<ReadText>>();

export function readAhead(path: string, files: FileAccess = nativeFiles): void {
  if (started.has(path)) return;
  let read: Promise<ReadText>;
  try {
    read = files.readFile(path, false);
  } catch {
    return;
  }
  read.catch(() => {});
  started.set(path, read);
  setTimeout(() => {
    if (started.get(path) === read) started.delete(path);
  }, READ_AHEAD_MS);
}

// The read started for `path`, once: a later load reads again.
export function takeReadAhead(path: string): Promise<ReadText> | null {
  const read = started.get(path) ?? null;
  started.delete(path);
  return read;
}

// The editor tab that has just become active and did not exist before, if any.
export function openedEditor(tabs: readonly Tab[], before: readonly Tab[], activeId: number | null): string | null {
  if (tabs === before || activeId === null) return null;
  const tab = tabs.find((t) => t.id === activeId);
  if (tab?.kind !== "editor" || before.some((t) => t.id === activeId)) return null;
  return tab.path;
}

// Reads ahead for every editor tab of `store` opened from now on; the answer stops it. The
// store tells its listeners before the page draws the change.
export function followOpenedEditors(store: TabsStore, files: FileAccess = nativeFiles): () => void {
  return store.subscribe((s, prev) => {
    const path = openedEditor(s.tabs, prev.tabs, activeTabId(s));
    if (path) readAhead(path, files);
  });
}
