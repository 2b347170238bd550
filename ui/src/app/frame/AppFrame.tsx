// The page frame: the title bar over the workspace surface, the frame's dialogs, captions
// and background, and the wiring of frame-level events, close guards, navigation, the
// window title and terminal pane exits to the tabs model.
import { usePageAiStore } from "./aiGate";
import { installPageAiSetup } from "./aiSetup";
import { useEffect, useMemo, useRef } from "react";
import { Toaster } from "sonner";
import { create } from "zustand";
import { useStore } from "zustand";

import { currentWindow, isDesktopHost, listen, type UnlistenFn } from "../../platform/host";
import { initFrameEnv, useFrameEnvStore, adoptWorkspaceEnv } from "../../platform/frameEnv";
import { getLaunchFiles } from "../../platform/launch";
import { native } from "../../platform/native/native";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { addToTestHandle } from "../../platform/testHandle";
import { usePendingOpen } from "../../workspace/spaces/pendingOpen";
import { currentEnv } from "../../platform/workspaceEnv";
import { terminalDropSink } from "../../features/terminal/dropSink";
import { leafForPty } from "../../features/terminal/engine";
import { listenForFileDrops, terminalPathTarget } from "../../features/terminal/fileDrop";
import { leftSidebar } from "../../workspace/layout/agenticLayout";
import { registerPathDropTarget } from "../../workspace/layout/pathDropTargets";
import { installLayoutPersistence } from "../../workspace/panes/layoutPersistence";
import { setPaneExitHandler } from "../../workspace/panes/paneExits";
import { leafCwd, leafIds } from "../../workspace/panes/paneTree";
import { installSessionBinding } from "../../workspace/spaces/sessionBinding";
import { useSpacesBoot } from "../../workspace/spaces/spacesBoot";
import { useActiveSpaceRoot, useSpacesStore } from "../../workspace/spaces/spacesStore";
import { installSpaceSwitching } from "../../workspace/spaces/spaceSwitching";
import { useSpaceTabsSaver } from "../../workspace/spaces/tabsSaver";
import { useWorkspaceSessionsStore } from "../../workspace/spaces/workspaceSessions";
import { useManagedAgents } from "../../workspace/agents/managedAgents";
import { registerCloseGuard, registerTabsModel } from "../../workspace/tabs/openers";
import { dispatch, installActionHandlers, listenToWindowEvents, sidePaneAction } from "../../workspace/actions/windowActions";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";
import { tabStripTitle, type Tab, type TerminalTab } from "../../workspace/tabs/types";
import { tabHint } from "../../workspace/tabs/presentation";
import { tabsStore } from "../../workspace/tabs/useTabs";
import { useEditorReloads, useWatchedEditorFolders } from "../../features/editor/reloads";
import { lazyView } from "../../kit/controls/lazyView";
import { ButtonCaptions } from "./ButtonCaptions";
import { frameActionHandlers } from "./actionHandlers";
import { installFrameShortcuts } from "./frameShortcuts";
import { createZenMode } from "./focusActions";
import { PaletteHost } from "./PaletteHost";
import { createQuickSwitcher, spaceSwitchOrder, tabSwitchOrder } from "./quickSwitch";
import { QuickSwitchOverlay } from "./QuickSwitchOverlay";
import { TabIcon } from "./TabIcon";
import { guardDeps } from "./frameActions";
import { closeTabsOfDeletedPath, createAppCloseGuard, requestCloseTab, requestCloseTabs, useFrameDialog } from "./closeGuards";
import { installChatWiring } from "./chatWiring";
import { installFirstRunWelcome } from "./firstRun";
import { CustomBackgroundLayer } from "./CustomBackgroundLayer";
import { installChatTestHandle } from "../../features/chat/engine/testHandle";
import { databaseTestHandle } from "../../features/database";
import { SettingsDialogHost, settingsWindowShown, useSettingsPageStore } from "../../features/settings";
import { loadInstalledExtensions, registerBuiltinExtensions } from "../../features/extensions";
import { loadExplorerViews } from "../../features/explorer";
import { BotEditorDialog, installBots, StartBotChatDialog, useBotsStore } from "../../features/bots";
import { UpdateDialog, useUpdater } from "../../features/updates";
import { configureOpenWorkspace, installOpenWorkspaceChips, OpenWorkspaceDialog, openWorkspaceSeams } from "../../features/open-workspace";
import { installManagedAgentReview, installNotifications } from "../../features/notifications";
import { installMcpTestHandle, McpApprovalDialog } from "../../features/mcp";
import { FrameDialogHost } from "./FrameDialogs";
import { useJoinedShortcutLabel } from "../../workspace/shortcuts/useShortcuts";
import { SHORTCUTS } from "../../workspace/shortcuts/table";
import { SelectionPopup } from "./SelectionPopup";
import { newSpace, openFileDialog, openFolderAsSpace, openFolderDialog, openPath, revealInTerminal } from "./opening";
import { canGoBack, canGoForward, emptyHistory, paneExitAction, recordVisit, stepHistory, windowTitle, type NavHistory } from "./rules";
import { openChatFromNotice, TitleBar } from "./TitleBar";
import { useZoomApplier } from "./zoom";
import { useStartupPaintMark } from "../../platform/startupMarks";
import { useEditorFontSizeVar } from "./editorFontVar";

export const loadSurface = () => import("../Workbench");
const Surface = lazyView(() => loadSurface().then((m) => ({ default: m.Workbench })));

interface FrameState {
  history: NavHistory;
  // Set while Back or Forward activates a tab, so that activation is not recorded.
  stepping: boolean;
  spacesOpen: boolean;
  newFileOpen: boolean;
}

export const useFrameStore = create<FrameState>(() => ({
  history: emptyHistory(),
  stepping: false,
  spacesOpen: false,
  newFileOpen: false,
}));

// Ctrl+Tab and Ctrl+Shift+Space: the tabs of the active space by recent use, and the spaces.
const tabSwitcher = createQuickSwitcher<number>({
  getOrder: () => {
    const m = tabsStore.getState();
    const spaceId = useSpacesStore.getState().activeId;
    const spaceTabs = m.tabs.filter((t) => t.spaceId === spaceId).map((t) => t.id);
    return tabSwitchOrder(activeTabId(m), useFrameStore.getState().history.ids, spaceTabs);
  },
  onCommit: (id) => void tabsStore.getState().activateTab(id),
});
const spaceSwitcher = createQuickSwitcher<string>({
  getOrder: () => {
    const { activeId, spaces } = useSpacesStore.getState();
    return spaceSwitchOrder(
      activeId,
      spaces.map((s) => s.id),
    );
  },
  onCommit: (id) => useSpacesStore.getState().setActive(id),
});
const tabLabel = (id: number) => {
  const tab = tabsStore.getState().tabs.find((t) => t.id === id);
  return tab ? tabStripTitle(tab) : "";
};
const tabOf = (id: number) => tabsStore.getState().tabs.find((t) => t.id === id);
const tabIcon = (id: number) => {
  const tab = tabOf(id);
  return tab ? <TabIcon tab={tab} /> : null;
};
const tabHintOf = (id: number) => {
  const tab = tabOf(id);
  return tab ? tabHint(tab) : null;
};
const spaceLabel = (id: string) => useSpacesStore.getState().spaces.find((s) => s.id === id)?.name ?? id;

const NewFileDialog = lazyView(() => loadExplorerViews().then((m) => ({ default: m.NewFileDialog })));

function navigate(tabs: TabsStore, delta: -1 | 1) {
  const { history } = useFrameStore.getState();
  const step = stepHistory(history, delta, (id) => tabs.getState().tabs.some((t) => t.id === id));
  useFrameStore.setState({ history: step.history });
  if (step.activate === null) return;
  useFrameStore.setState({ stepping: true });
  try {
    tabs.getState().activateTab(step.activate);
  } finally {
    useFrameStore.setState({ stepping: false });
  }
}

let envStarted = false;
// The extension registry fills once per page, not once per frame mount.
let extensionsStarted = false;
let launchFilesRead = false;

export function AppFrame() {
  useStartupPaintMark("frame-painted");
  const tabs = tabsStore;
  const env = useFrameEnvStore();
  const allTabs = useStore(tabs, (m) => m.tabs);
  const activeId = useStore(tabs, activeTabId);
  const booted = useStore(tabs, (m) => m.booted);
  const hydrated = useSpacesStore((s) => s.hydrated);
  const activeSpaceId = useSpacesStore((s) => s.activeId);
  const spaceRoot = useActiveSpaceRoot();
  const frame = useFrameStore();
  const reduceMotion = usePreferencesStore((s) => s.reduceMotion);
  const deps = useMemo(() => guardDeps(tabs), [tabs]);
  const model = tabs.getState();
  useZoomApplier();
  useEditorFontSizeVar();

  useEffect(() => {
    if (!extensionsStarted) {
      extensionsStarted = true;
      registerBuiltinExtensions();
      void loadInstalledExtensions();
    }
    if (!envStarted) {
      envStarted = true;
      void initFrameEnv();
    }
    registerTabsModel(tabs);
    registerCloseGuard(
      (id) => requestCloseTab(deps, id),
      (ids) => requestCloseTabs(deps, ids),
    );
    const stops: Array<() => void> = [
      installLayoutPersistence(tabs),
      installSessionBinding(tabs),
      installSpaceSwitching(tabs),
      installChatWiring({ tabs }),
      installFirstRunWelcome(tabs),
      installBots(),
      installOpenWorkspaceChips(),
      installPageAiSetup(),
      installNotifications({
        chatVisible: () => document.visibilityState === "visible",
        openChat: openChatFromNotice,
      }),
      installManagedAgentReview(leafForPty),
      registerPathDropTarget(terminalPathTarget(terminalDropSink)),
    ];
    const later: Array<Promise<UnlistenFn>> = [listenForFileDrops(terminalDropSink)];

    // Pane exits: the window goes with the last pane of its only tab; otherwise the pane.
    setPaneExitHandler((leafId) => {
      const action = paneExitAction(tabs.getState().tabs, leafId);
      if (action === "close-window")
        void currentWindow()
          .close()
          .catch(() => {});
      else if (action === "close-pane") tabs.getState().closePaneByLeaf(leafId);
    });

    // The application's close guard.
    if (isDesktopHost()) {
      const guard = createAppCloseGuard(deps);
      later.push(currentWindow().onCloseRequested((event) => guard.onCloseRequested(event)));
    }

    // The window's actions, and the named window events that other code raises for them.
    stops.push(
      installActionHandlers(
        frameActionHandlers({
          tabs,
          guards: deps,
          openSpaces: () => useFrameStore.setState({ spacesOpen: true }),
          openNewFile: () => useFrameStore.setState({ newFileOpen: true }),
        }),
      ),
      listenToWindowEvents(),
    );
    stops.push(
      installFrameShortcuts({
        tabs,
        guards: deps,
        settingsOpen: settingsWindowShown,
        toggleSidebar: leftSidebar.toggle,
        openSpaces: () => useFrameStore.setState({ spacesOpen: true }),
        openNewFile: () => useFrameStore.setState({ newFileOpen: true }),
        stepTabs: tabSwitcher.step,
        stepSpaces: spaceSwitcher.step,
        toggleZen: createZenMode(leftSidebar),
      }),
      tabSwitcher.install(),
      spaceSwitcher.install(),
    );

    // Shell events.
    if (isDesktopHost()) {
      later.push(
        listen<unknown>("torvanel:open-file", ({ payload }) => {
          const paths = Array.isArray(payload) ? payload : [];
          for (const p of paths) if (typeof p === "string" && p) void dispatch({ kind: "open-path", path: p });
        }),
        listen<Record<string, unknown>>("torvanel:ide-sidepane", ({ payload }) => {
          const action = sidePaneAction(payload ?? {});
          if (action) void dispatch(action);
        }),
      );
    }

    // Working folders reported by terminals: authorised the first time they are seen.
    const authorised = new Set<string>();
    const seeFolders = (list: readonly Tab[]) => {
      for (const tab of list)
        if (tab.kind === "terminal")
          for (const leaf of leafIds(tab.paneTree)) {
            const folder = leafCwd(tab.paneTree, leaf);
            if (!folder || authorised.has(folder)) continue;
            authorised.add(folder);
            native.workspaceAuthorize(folder, currentEnv()).catch(() => authorised.delete(folder));
          }
    };
    let seenTabs = tabs.getState().tabs;
    // Navigation history: every change of the active tab that was not a step.
    let seenActive = activeTabId(tabs.getState());
    stops.push(
      tabs.subscribe((m) => {
        if (m.tabs !== seenTabs) {
          seenTabs = m.tabs;
          if (m.booted) seeFolders(m.tabs);
        }
        const active = activeTabId(m);
        if (active === seenActive) return;
        seenActive = active;
        if (active !== null && !useFrameStore.getState().stepping) useFrameStore.setState((s) => ({ history: recordVisit(s.history, active) }));
      }),
    );

    addToTestHandle("workbench", {
      tabs,
      spaces: useSpacesStore,
      sessions: useWorkspaceSessionsStore,
      activeTabId: () => activeTabId(tabs.getState()),
      launch: () => (useFrameEnvStore.getState().launchCwdResolved ? (useFrameEnvStore.getState().launchCwd ?? null) : null),
    });
    addToTestHandle("frame", {
      store: useFrameStore,
      dialog: useFrameDialog,
      requestCloseTab: (id: number) => requestCloseTab(deps, id),
      requestCloseTabs: (ids: number[]) => requestCloseTabs(deps, ids),
      closeTabsOfDeletedPath: (path: string) => closeTabsOfDeletedPath(deps, path),
      openFolderDialog: () => openFolderDialog(tabs),
      openFileDialog: () => openFileDialog(tabs),
      openFolderAsSpace: (folder: string) => openFolderAsSpace(tabs, folder),
      revealInTerminal: (folder: string) => revealInTerminal(tabs, folder),
      newSpace: () => newSpace(tabs),
      back: () => navigate(tabs, -1),
      forward: () => navigate(tabs, 1),
    });
    installChatTestHandle();
    installMcpTestHandle();
    addToTestHandle("bots", useBotsStore);
    configureOpenWorkspace({ openFolder: (folder) => openFolderAsSpace(tabs, folder) });
    addToTestHandle("updater", useUpdater);
    addToTestHandle("shortcuts", { definitions: SHORTCUTS });
    addToTestHandle("openWorkspace", { pending: usePendingOpen, seams: openWorkspaceSeams });
    addToTestHandle("settingsPage", useSettingsPageStore);
    addToTestHandle("pageAi", usePageAiStore);
    addToTestHandle("managedAgents", useManagedAgents);
    addToTestHandle("database", databaseTestHandle);

    let gone = false;
    const unlistens: UnlistenFn[] = [];
    for (const p of later)
      p.then(
        (stop) => (gone ? stop() : unlistens.push(stop)),
        (error) => console.warn("[torvanel] frame listener failed:", error),
      );
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
      unlistens.forEach((stop) => stop());
      setPaneExitHandler(null);
      registerCloseGuard(null);
      registerTabsModel(null);
    };
  }, [tabs, deps]);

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
  useSpaceTabsSaver({ tabs: allTabs, activeId, activeSpaceId, enabled: hydrated });

  // The launch files open once the spaces are back.
  useEffect(() => {
    if (!booted || launchFilesRead) return;
    launchFilesRead = true;
    void getLaunchFiles().then((files) => files.forEach((f) => openPath(tabs, f)));
  }, [booted, tabs]);

  // The window title, on the document and on the shell window.
  const activeTab = allTabs.find((t) => t.id === activeId) ?? null;
  useEditorReloads();
  useWatchedEditorFolders(allTabs.flatMap((t) => (t.kind === "editor" && !t.cold ? [t.path] : [])));
  const title = windowTitle(spaceRoot, activeTab);
  const shownTitle = useRef<string | null>(null);
  useEffect(() => {
    if (!booted || shownTitle.current === title) return;
    shownTitle.current = title;
    document.title = title;
    if (isDesktopHost())
      currentWindow()
        .setTitle(title)
        .catch(() => {});
  }, [title, booted]);

  useEffect(() => {
    document.documentElement.classList.toggle("tv-reduce-motion", !!reduceMotion);
  }, [reduceMotion]);

  const findLabel = useJoinedShortcutLabel("search.focus");
  const searchLeaf = activeTab?.kind === "terminal" ? (activeTab as TerminalTab).activeLeafId : null;
  // A history tab hands the find box its search handle through the editors' registry.
  const searchEditor = activeTab?.kind === "editor" || activeTab?.kind === "git-history" ? activeTab.id : null;

  return (
    <div className="frame">
      <CustomBackgroundLayer />
      <TitleBar
        tabs={tabs}
        settingsMode={activeTab?.kind === "settings"}
        onToggleSidebar={leftSidebar.toggle}
        canBack={canGoBack(frame.history)}
        canForward={canGoForward(frame.history)}
        onBack={() => navigate(tabs, -1)}
        onForward={() => navigate(tabs, 1)}
        searchLeaf={searchLeaf}
        searchEditor={searchEditor}
        searchShortcut={findLabel}
        spacesOpen={frame.spacesOpen}
        onSpacesOpenChange={(open) => useFrameStore.setState({ spacesOpen: open })}
      />
      <main className="workspace zoom-content">
        <Surface />
      </main>
      <FrameDialogHost />
      {frame.newFileOpen && (
        <NewFileDialog
          open
          root={spaceRoot ?? env.home}
          onCreated={(path) => openPath(tabs, path)}
          onClose={() => useFrameStore.setState({ newFileOpen: false })}
        />
      )}
      {/* Shown while no workspace surface hosts settings as a tab. */}
      <SettingsDialogHost />
      <McpApprovalDialog />
      <PaletteHost
        tabs={tabs}
        guards={deps}
        home={env.home}
        toggleSidebar={leftSidebar.toggle}
        openSidebar={() => leftSidebar.set(true)}
        openSpaces={() => useFrameStore.setState({ spacesOpen: true })}
        openNewFile={() => useFrameStore.setState({ newFileOpen: true })}
      />
      <QuickSwitchOverlay switcher={tabSwitcher} label="Tabs" describe={tabLabel} icon={tabIcon} hint={tabHintOf} />
      <QuickSwitchOverlay switcher={spaceSwitcher} label="Spaces" describe={spaceLabel} />
      <ButtonCaptions />
      <SelectionPopup />
      <BotEditorDialog />
      <StartBotChatDialog />
      <OpenWorkspaceDialog />
      <UpdateDialog />
      <Toaster position="bottom-right" />
    </div>
  );
}
