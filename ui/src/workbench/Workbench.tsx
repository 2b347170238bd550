// The workspace under the title bar: the spaces restore and tab saver, the bindings between
// spaces, workspace sessions and tabs, the space switcher and the pane grid.
import { useEffect } from "react";
import { Toaster } from "sonner";
import { useStore } from "zustand";

import { adoptWorkspaceEnv, initFrameEnv, useFrameEnvStore } from "../foundation/frameEnv";
import { loadLaunchDir } from "../foundation/launch";
import { addToTestHandle } from "../foundation/testHandle";
import { terminalDropSink } from "./panes/dropSink";
import { listenForFileDrops } from "./panes/fileDrop";
import { installLayoutPersistence } from "./panes/layoutPersistence";
import { PaneGrid } from "./panes/PaneGrid";
import { installSessionBinding } from "./spaces/sessionBinding";
import { useSpacesBoot } from "./spaces/spacesBoot";
import { useSpacesStore } from "./spaces/spacesStore";
import { SpaceSwitcher } from "./spaces/SpaceSwitcher";
import { installSpaceSwitching } from "./spaces/spaceSwitching";
import { useSpaceTabsSaver } from "./spaces/tabsSaver";
import { useWorkspaceSessionsStore } from "./spaces/workspaceSessions";
import { listenToTabEvents, registerTabsModel } from "./tabs/openers";
import { activeTabId } from "./tabs/tabsModel";
import { tabsStore } from "./tabs/useTabs";
import { leafIds } from "./panes/paneTree";

let envStarted = false;

export function Workbench() {
  const env = useFrameEnvStore();
  const tabs = useStore(tabsStore, (m) => m.tabs);
  const activeId = useStore(tabsStore, activeTabId);
  const hydrated = useSpacesStore((s) => s.hydrated);
  const activeSpaceId = useSpacesStore((s) => s.activeId);
  const model = tabsStore.getState();

  useEffect(() => {
    if (!envStarted) {
      envStarted = true;
      void loadLaunchDir().then(initFrameEnv);
    }
    registerTabsModel(tabsStore);
    const stops = [
      listenToTabEvents(tabsStore),
      installLayoutPersistence(tabsStore),
      installSessionBinding(tabsStore),
      installSpaceSwitching(tabsStore),
    ];
    let stopDrops: (() => void) | null = null;
    let gone = false;
    void listenForFileDrops(terminalDropSink).then((stop) => (gone ? stop() : (stopDrops = stop)));
    // A renamed terminal session names its tab.
    const onRename = (e: Event) => {
      const { leafId, title } = ((e as CustomEvent).detail ?? {}) as { leafId?: string; title?: string };
      const tab = tabsStore.getState().tabs.find((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(Number(leafId)));
      if (tab && title) tabsStore.getState().updateTab(tab.id, { customTitle: title });
    };
    window.addEventListener("torvanel:terminal-rename", onRename);
    addToTestHandle("workbench", {
      tabs: tabsStore,
      spaces: useSpacesStore,
      sessions: useWorkspaceSessionsStore,
      launch: () => (useFrameEnvStore.getState().launchCwdResolved ? (useFrameEnvStore.getState().launchCwd ?? null) : null),
    });
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
      stopDrops?.();
      window.removeEventListener("torvanel:terminal-rename", onRename);
      registerTabsModel(null);
    };
  }, []);

  useSpacesBoot({
    ready: env.launchCwdResolved,
    launchCwd: env.launchCwd,
    home: env.home,
    allocId: model.allocId,
    replaceTabs: model.replaceTabs,
    markBooted: model.markBooted,
    setActiveSpaceForNewTabs: model.setActiveSpaceForNewTabs,
    adoptWorkspaceEnv,
  });
  useSpaceTabsSaver({ tabs, activeId, activeSpaceId, enabled: hydrated });

  return (
    <div className="workbench">
      <div className="workbench-bar">
        <SpaceSwitcher tabs={tabsStore} />
      </div>
      <PaneGrid />
      <Toaster position="bottom-right" />
    </div>
  );
}
