// Opening things from the frame: paths (Markdown or editor), the "Open File" and "Open
// Folder" dialogs, new spaces, and a folder in a terminal.
import { dialog } from "../../platform/host";
import { isMarkdownPath } from "../../platform/strings";
import { native } from "../../platform/native/native";
import { currentEnv } from "../../platform/workspaceEnv";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import { lastSegment, type TerminalTab } from "../../workspace/tabs/types";
import * as engine from "../../features/terminal/engine";
import { toast } from "sonner";
import { cdLine, folderSpaceName, underPath } from "./rules";

export const REVEAL_DELAY_MS = 80;
export const CONTROL_IN_FOLDER_REFUSED = "The folder's name holds a control character; nothing was written.";

const slashes = (p: string) => p.replace(/\\/g, "/");

export function openPath(tabs: TabsStore, path: string): number {
  const p = slashes(path);
  return isMarkdownPath(p) ? tabs.getState().newMarkdownTab(p) : tabs.getState().openFileTab(p, true);
}

export async function openFileDialog(tabs: TabsStore): Promise<void> {
  const chosen = await dialog.open({ title: "Open File", multiple: false });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path === "string" && path) openPath(tabs, path);
}

// A new space that new tabs go to and that becomes active (the space switching gives it its
// chat tab and adopts its environment).
function activateNewSpace(tabs: TabsStore, o: { name: string; root: string | null }): void {
  const spaces = useSpacesStore.getState();
  const space = spaces.create({ name: o.name, root: o.root, env: currentEnv() });
  tabs.getState().setActiveSpaceForNewTabs(space.id);
  spaces.setActive(space.id);
}

// A folder already open as a space (and not archived) brings that space back rather than a twin.
export function openFolderAsSpace(tabs: TabsStore, folder: string): string {
  const root = slashes(folder).replace(/(.)\/+$/, "$1");
  const spaces = useSpacesStore.getState();
  const known = spaces.spaces.find((s) => !s.archived && s.root !== null && slashes(s.root).replace(/(.)\/+$/, "$1") === root);
  if (known) {
    tabs.getState().setActiveSpaceForNewTabs(known.id);
    spaces.setActive(known.id);
  } else activateNewSpace(tabs, { name: folderSpaceName(root), root });
  native.workspaceAuthorize(root, currentEnv()).catch(() => {});
  return useSpacesStore.getState().activeId ?? "";
}

export async function openFolderDialog(tabs: TabsStore): Promise<void> {
  const chosen = await dialog.open({ title: "Open Folder", directory: true, multiple: false });
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof folder === "string" && folder) openFolderAsSpace(tabs, folder);
}

export function newSpace(tabs: TabsStore): void {
  const n = useSpacesStore.getState().spaces.length;
  activateNewSpace(tabs, { name: `Space ${n + 1}`, root: null });
}

function writeCd(leafId: number, folder: string): boolean {
  const line = cdLine(folder);
  if (line === null) {
    toast.error(CONTROL_IN_FOLDER_REFUSED);
    return false;
  }
  const written = engine.submitCommand(String(leafId), line).ok;
  if (written) engine.focusLeaf(String(leafId));
  return written;
}

// A new terminal tab in the folder; 80 ms later the folder is entered in its pane as well.
export function revealInTerminal(tabs: TabsStore, folder: string, wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))): void {
  if (cdLine(folder) === null) {
    toast.error(CONTROL_IN_FOLDER_REFUSED);
    return;
  }
  const id = tabs.getState().newTab(folder);
  void wait(REVEAL_DELAY_MS).then(() => {
    const tab = tabs.getState().tabs.find((t) => t.id === id) as TerminalTab | undefined;
    if (tab) writeCd(tab.activeLeafId, folder);
  });
}

// The folder entered in the active terminal pane, when a terminal tab is active.
export function openFolderInActiveTerminal(tab: TerminalTab, folder: string): boolean {
  return writeCd(tab.activeLeafId, folder);
}

// Editor tabs on a moved path, or below it, follow it.
export function followRenamedPath(tabs: TabsStore, from: string, to: string): void {
  const model = tabs.getState();
  for (const tab of model.tabs)
    if (tab.kind === "editor" && underPath(tab.path, from)) {
      const path = to + tab.path.slice(from.replace(/\/+$/, "").length);
      model.updateTab(tab.id, { path, title: lastSegment(path) });
    }
}
