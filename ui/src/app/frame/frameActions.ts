// What the close guards need from the running page, and the helpers the workspace surface's
// views (file explorer, palette) call on the frame.
import { currentWindow } from "../../platform/host";
import * as engine from "../../features/terminal/engine";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { saveTabsBeforeClose } from "../../workspace/spaces/tabsSaver";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import { tabsStore } from "../../workspace/tabs/useTabs";
import { closeTabsOfDeletedPath, disposeTabs, type GuardDeps } from "./closeGuards";
import { followRenamedPath, openFolderDialog, revealInTerminal } from "./opening";

export function guardDeps(tabs: TabsStore): GuardDeps {
  return {
    model: () => tabs.getState(),
    paneBusy: (leaf) => engine.hasForegroundProcess(String(leaf)),
    setSpaceLastCwd: (spaceId, folder) => useSpacesStore.getState().setLastCwd(spaceId, folder),
    destroyWindow: async () => {
      await saveTabsBeforeClose();
      await currentWindow().destroy();
    },
  };
}

export const frameActions = {
  disposeTabs: (ids: number[]) => disposeTabs(guardDeps(tabsStore), ids),
  followRenamedPath: (from: string, to: string) => followRenamedPath(tabsStore, from, to),
  closeTabsOfDeletedPath: (path: string) => closeTabsOfDeletedPath(guardDeps(tabsStore), path),
  openFolderDialog: () => openFolderDialog(tabsStore),
  revealInTerminal: (folder: string) => revealInTerminal(tabsStore, folder),
};
