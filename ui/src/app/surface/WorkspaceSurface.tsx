// The main working area under the title bar: the left sidebar, the chat column of the active
// chat session and a resizable side pane whose state each chat session keeps (open, width,
// tabs, active tab). The side pane follows the active workspace tab, comes back with its
// session, and hosts the tab views; every view stays mounted and only the active one shows,
// so terminals, drafts and scroll positions survive tab and session switches.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { useStore } from "zustand";

import { useChatStore } from "../../features/chat/engine/store";
import { ChatSessions } from "../../features/chat/sessions/ChatSessions";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { APP_VERSION } from "../../platform/appVersion";
import { activeSideTab, useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { installLiveBridge } from "../frame/chatWiring";
import { MarkdownStack, PreviewPane } from "../../features/preview";
import { SetupWizard } from "../../features/account";
import { PaneGrid, panesEnabled, TerminalTabView } from "../panes/PaneGrid";
import { EditorTabView } from "../panes/EditorTabView";
import { paneIds } from "../../workspace/panes/workspaceLayout";
import { dispatch } from "../../workspace/actions/windowActions";
import { requestTabClose } from "../../workspace/tabs/openers";
import { useJoinedShortcutLabel } from "../../workspace/shortcuts/useShortcuts";
import { activeTabId, layoutOf, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { Tab } from "../../workspace/tabs/types";
import { ResizeHandle } from "../../kit/controls/ResizeHandle";
import { startColumnDrag } from "../../kit/controls/columnDrag";
import { useShownSidebarWidth } from "../../workspace/layout/outerSidebar";
import { useAgenticLayout } from "../../workspace/layout/agenticLayout";
import { SideChatTab } from "../../features/chat/transcript/SideChat";
import { ContextPanel, SideThreadPanel, SubagentMenu } from "../../features/chat";
import { installSettingsTabHost, openSettingsSection, SettingsWindow } from "../../features/settings";
import { DEFAULT_BOT_ID } from "../../features/bots";
import { LeftColumn } from "./LeftColumn";
import {
  afterSideTabClosed,
  ANIMATION_MS,
  EASE,
  dragAvailable,
  onSessionSwitch,
  paneTakesActiveTab,
  PANE_GAP,
  shownSidePaneWidth,
  sidePaneBounds,
  sidePaneTabs,
  showsInSidePane,
  shownRightView,
} from "./layout";
import { SidePaneStrip } from "./SidePaneStrip";
import { SurfaceBackground } from "./SurfaceBackground";
import { reviewGitTabView } from "./ReviewGitTabs";
import { PanelPicker, usePanelActions } from "./PanelPicker";
import { ProcessesPanel } from "./ProcessesPanel";
import { TerminalMenu } from "../../features/terminal/TerminalMenu";
import { EXPLORER_STRIP_WIDTH, loadExplorerViews } from "../../features/explorer";
import { useActiveSpaceRoot } from "../../workspace/spaces/spacesStore";
import { aiAction } from "../frame/aiGate";
import { frameActions } from "../frame/frameActions";
import { openPath } from "../frame/opening";
import { gotoLineInTab } from "../../workspace/tabs/editorHandles";
import "./surface.css";
import { Icon } from "../../kit/icons";
import { lazyView } from "../../kit/controls/lazyView";
import { DevicePanel } from "../../features/device";
import { ArtifactsPanelView, ArtifactsTabView, DatabasePanelView, DatabaseTabView } from "./ToolViews";

const FilesPanel = lazyView(() => loadExplorerViews().then((m) => ({ default: m.FilesPanel })));
const ExplorerStrip = lazyView(() => loadExplorerViews().then((m) => ({ default: m.ExplorerStrip })));
const SearchPanel = lazyView(() => loadExplorerViews().then((m) => ({ default: m.SearchPanel })));

function SearchTab({ tabs, tabId }: { tabs: TabsStore; tabId: number }) {
  const root = useActiveSpaceRoot();
  return (
    <SearchPanel
      rootPath={root}
      onOpenFile={(path) => openPath(tabs, path)}
      onOpenContentHit={(path, line) => {
        const id = tabs.getState().openFileTab(path.replace(/\\/g, "/"), true);
        gotoLineInTab(id, line);
      }}
      onClose={() => void requestTabClose(tabs, tabId)}
    />
  );
}

function FilesTab() {
  return <FilesPanel />;
}

// The explorer's "Attach to Agent" hands the file to the composer, when one can send.
const attachToAgent = aiAction((path: string) => void dispatch({ kind: "attach-file", path }));

// Editor and Markdown tabs and the `files` panel show the space's folder beside them.
const showsExplorerStrip = (tab: Tab | null) => !!tab && (tab.kind === "editor" || tab.kind === "markdown" || (tab.kind === "panel" && tab.view === "files"));

function SideExplorerStrip({ tabs, collapsed, onToggleCollapsed }: { tabs: TabsStore; collapsed: boolean; onToggleCollapsed: () => void }) {
  const root = useActiveSpaceRoot();
  const activeFile = useStore(tabs, (m) => {
    const t = m.tabs.find((x) => x.id === activeTabId(m));
    return t && "path" in t && typeof t.path === "string" ? t.path : null;
  });
  return (
    <ExplorerStrip
      collapsed={collapsed}
      onToggleCollapsed={onToggleCollapsed}
      rootPath={root}
      activeFilePath={activeFile}
      onOpenFile={(path) => openPath(tabs, path)}
      onPathRenamed={frameActions.followRenamedPath}
      onPathDeleted={frameActions.closeTabsOfDeletedPath}
      onRevealInTerminal={frameActions.revealInTerminal}
      onAttachToAgent={attachToAgent}
      onOpenFolder={() => void dispatch({ kind: "open-folder" })}
    />
  );
}

// The welcome tab once first-run setup is done (before that it holds the setup): Quick Start. With the permanent default
// bot on, its first card opens that bot's thread instead of a new chat. A card shows the key of the shortcut that does
// the same thing, as the user has bound it, and no key where no shortcut does.
export function WelcomeScreen({
  onChatWithTorv,
  onNewChat,
  onOpenFolder,
  onNewTerminal,
  onSettings,
}: {
  onChatWithTorv?: () => void;
  onNewChat(): void;
  onOpenFolder(): void;
  onNewTerminal(): void;
  onSettings(): void;
}) {
  const terminalKeys = useJoinedShortcutLabel("tab.new");
  const settingsKeys = useJoinedShortcutLabel("settings.open");
  const cards = [
    onChatWithTorv
      ? (["Chat with Torv", "Permanent do-it-all AI orchestrator and companion", "", onChatWithTorv] as const)
      : (["New Chat", "Chat with the AI agent to plan and build", "", onNewChat] as const),
    ["Open Folder", "Open a folder in a new space", "", onOpenFolder],
    ["New Terminal", "Start a fresh shell session in current space", terminalKeys, onNewTerminal],
    ["Settings", "Configure models, agents, and preferences", settingsKeys, onSettings],
  ] as const;
  return (
    <div className="tv-welcome" data-welcome>
      <img src="/logo.png" alt="" width={64} height={64} />
      <h1>Torvanel v{APP_VERSION}</h1>
      <p>Next-generation AI agentic development environment</p>
      <h2>Quick Start</h2>
      <div className="tv-welcome-cards">
        {cards.map(([title, text, keys, run]) => (
          <button key={title} onClick={run}>
            <strong>{title}</strong>
            <span>{text}</span>
            {keys && <kbd>{keys}</kbd>}
          </button>
        ))}
      </div>
    </div>
  );
}

function TabView({ tab, tabs, active, renderNew }: { tab: Tab; tabs: TabsStore; active: boolean; renderNew?: (tab: Tab) => ReactNode }) {
  const torvCard = usePreferencesStore((s) => s.permanentDefaultBotEnabled);
  const onboarded = usePreferencesStore((s) => s.onboardingComplete || !s.hydrated);
  const reviewOrGit = reviewGitTabView(tab, tabs, active);
  if (reviewOrGit !== undefined) return reviewOrGit;
  switch (tab.kind) {
    case "new":
      return renderNew ? renderNew(tab) : null;
    case "terminal":
      return tab.cold ? null : <TerminalTabView tab={tab} active={active} />;
    case "markdown":
      return <MarkdownStack tabs={[tab]} activeId={tab.id} onSetMarkdownView={(id, mode) => tabs.getState().setMarkdownView(id, mode)} />;
    case "editor":
      return <EditorTabView tab={tab} tabs={tabs} active={active} />;
    case "session":
      return <SideChatTab conversationId={tab.conversationId} spaceId={tab.spaceId} />;
    case "welcome":
      return !onboarded ? (
        <SetupWizard />
      ) : (
        <WelcomeScreen
          onChatWithTorv={torvCard ? () => void useChatStore.getState().openBotThread(DEFAULT_BOT_ID, "Torv") : undefined}
          onNewChat={() => void useChatStore.getState().newSession()}
          onOpenFolder={() => void dispatch({ kind: "open-folder" })}
          onNewTerminal={() => tabs.getState().newTab()}
          onSettings={() => openSettingsSection("general")}
        />
      );
    case "preview":
      return tab.cold ? null : <PreviewPane tabId={tab.id} url={tab.url} visible={active} onUrlChange={(url) => tabs.getState().updateTab(tab.id, { url })} />;
    case "database":
      return <DatabaseTabView tab={tab} />;
    case "artifacts":
      return <ArtifactsTabView tab={tab} />;
    case "panel":
      if (tab.view === "files") return <FilesTab />;
      if (tab.view === "database") return <DatabasePanelView />;
      if (tab.view === "artifacts") return <ArtifactsPanelView />;
      if (tab.view === "device") return <DevicePanel />;
      if (tab.view === "context") return <ContextPanel />;
      if (tab.view === "side-thread") return <SideThreadPanel />;
      if (tab.view === "processes") return <ProcessesPanel tabs={tabs} />;
      return tab.view === "search" ? <SearchTab tabs={tabs} tabId={tab.id} /> : null;
    // Views of the other kinds arrive with their own features.
    default:
      return null;
  }
}

// Every tab view stays mounted; only the active one is visible and takes the pointer.
// `shownInset` moves the shown view clear of the explorer strip; the hidden views keep the
// host's full size, so a terminal behind an editor tab is never resized by the strip.
export function TabHost({
  tabs,
  list,
  activeId,
  renderNew,
  shownInset = 0,
}: {
  tabs: TabsStore;
  list: readonly Tab[];
  activeId: number | null;
  renderNew?: (tab: Tab) => ReactNode;
  shownInset?: number;
}) {
  return (
    <div className="tv-tab-host" data-tab-host>
      {list.map((t) => {
        const shown = t.id === activeId;
        return (
          <div
            key={t.id}
            className="tv-tab-host-item"
            data-host-tab={t.id}
            data-shown={shown || undefined}
            style={{ visibility: shown ? "visible" : "hidden", pointerEvents: shown ? "auto" : "none", left: shown ? shownInset : 0 }}
            inert={!shown}
          >
            <TabView tab={t} tabs={tabs} active={shown} renderNew={renderNew} />
          </div>
        );
      })}
    </div>
  );
}

// The chat's own header row runs under the floating surface buttons; the buttons' width is
// handed to it (as --tv-surface-buttons-width on the main column) so its last controls stay clear.
function reserveButtonsRoom(el: HTMLDivElement | null) {
  const main = el?.parentElement;
  if (!el || !main) return;
  const observer = new ResizeObserver(() => main.style.setProperty("--tv-surface-buttons-width", `${el.offsetWidth}px`));
  observer.observe(el);
  return () => {
    observer.disconnect();
    main.style.removeProperty("--tv-surface-buttons-width");
  };
}

function usePaneMount(open: boolean): { mounted: boolean; expanded: boolean } {
  const [mounted, setMounted] = useState(open);
  const [expanded, setExpanded] = useState(open);
  useEffect(() => {
    if (open) {
      setMounted(true);
      let second = 0;
      const first = requestAnimationFrame(() => (second = requestAnimationFrame(() => setExpanded(true))));
      return () => (cancelAnimationFrame(first), cancelAnimationFrame(second));
    }
    setExpanded(false);
    const timer = setTimeout(() => setMounted(false), ANIMATION_MS);
    return () => clearTimeout(timer);
  }, [open]);
  return { mounted, expanded };
}

export function WorkspaceSurface({ tabs }: { tabs: TabsStore }) {
  const allTabs = useStore(tabs, (m) => m.tabs);
  const spaceRoot = useActiveSpaceRoot();
  // Split workspace panes each host their own tabs (the chat among them), in place of the row.
  const split = useStore(tabs, (m) => panesEnabled() && paneIds(layoutOf(m)).length > 1);
  const activeWs = useStore(tabs, activeTabId);
  const sessionId = useStore(useChatStore, (s) => s.activeSessionId);
  const side = useStore(useSidePaneStore, (s) => (sessionId ? s.get(sessionId) : null));
  const bySession = useStore(useSidePaneStore, (s) => s.bySession);
  const atmosphere = usePreferencesStore((s) => s.atmosphereIntensity);
  const rowRef = useRef<HTMLDivElement>(null);
  const [rowWidth, setRowWidth] = useState<number | null>(null);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [dragging, setDragging] = useState(false);
  const [explorerCollapsed, setExplorerCollapsed] = useState(false);
  const pane = side ?? useSidePaneStore.getState().get("");
  const { mounted, expanded } = usePaneMount(pane.open);
  // The row's and the sidebar's widths shape only a shown side pane: while none shows, the
  // sidebar folding or unfolding, and the row following it over the animation, draw nothing
  // here.
  const sidebarWidth = useShownSidebarWidth(mounted);
  // The explorer's code arrives while the pane opens, not when "Files" is chosen.
  useEffect(() => {
    if (mounted) void ExplorerStrip.preload();
  }, [mounted]);
  const paneTabs = sidePaneTabs(pane, allTabs);
  const activeSide = activeSideTab({ ...pane, tabs: paneTabs.map((t) => t.id) });
  const activeSideKind = paneTabs.find((t) => t.id === activeSide) ?? null;
  const { min, max } = sidePaneBounds(activeSideKind);
  const width = shownSidePaneWidth({ rowWidth, windowWidth, sidebarWidth, state: pane, min, max });

  useEffect(() => installLiveBridge({ tabs }), [tabs]);
  // Settings opened from anywhere land in the window's settings tab while the surface is up.
  useEffect(() => installSettingsTabHost(tabs), [tabs]);
  const settingsActive = useStore(tabs, (m) => m.tabs.find((t) => t.id === activeTabId(m))?.kind === "settings");

  useLayoutEffect(() => {
    const el = rowRef.current;
    if (!el || !mounted) return;
    const measure = () => setRowWidth(el.getBoundingClientRect().width);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => (observer.disconnect(), window.removeEventListener("resize", onResize));
  }, [split, mounted]);

  // The layout records the right view as it changes; the empty pane of the first render leaves
  // the one stored from the last run alone.
  const rightView = shownRightView(pane.open, activeSideKind);
  const seenRightView = useRef(rightView);
  useEffect(() => {
    if (seenRightView.current === rightView) return;
    seenRightView.current = rightView;
    useAgenticLayout.getState().setRightView(rightView);
  }, [rightView]);

  // Following the active tab within the same session; vanished tabs are pruned.
  const seen = useRef({ sessionId, activeWs });
  useEffect(() => {
    const before = seen.current;
    seen.current = { sessionId, activeWs };
    const tab = activeWs === null ? undefined : tabs.getState().tabs.find((t) => t.id === activeWs);
    if (tab && sessionId && paneTakesActiveTab({ before, sessionId, tab, panes: useSidePaneStore.getState().bySession }))
      useSidePaneStore.getState().open(sessionId, tab.id);
  }, [sessionId, activeWs, tabs]);
  const ids = allTabs.map((t) => t.id).join(",");
  useEffect(() => {
    const valid = tabs.getState().tabs.map((t) => t.id);
    const store = useSidePaneStore.getState();
    for (const id of Object.keys(store.bySession)) store.prune(id, valid);
  }, [ids, tabs]);

  // Switching sessions: the new session's open pane shows its active side tab, else agentic.
  const seenSession = useRef(sessionId);
  useEffect(() => {
    if (seenSession.current === sessionId) return;
    const before = seenSession.current;
    seenSession.current = sessionId;
    // The first chat arriving with hydration is no switch: the tab the launch opened stays active.
    if (!sessionId || !before) return;
    const next = onSessionSwitch(useSidePaneStore.getState().get(sessionId));
    seen.current = { sessionId, activeWs: next === "agentic" ? activeWs : next.activate };
    if (next === "agentic") {
      const agentic = tabs.getState().tabs.find((t) => t.kind === "agentic");
      if (agentic) tabs.getState().activateTab(agentic.id);
      else tabs.getState().openAgenticTab();
    } else tabs.getState().activateTab(next.activate);
  }, [sessionId, tabs, activeWs]);

  // The pane lets go of a tab only once its close guard has closed it: a cancelled "Unsaved
  // Changes" question leaves the tab, its edits and its place in the pane as they were.
  const closeSideTab = (id: number) => {
    if (!sessionId) return;
    const owner = sessionId;
    void requestTabClose(tabs, id).then((closed) => {
      if (!closed) return;
      useSidePaneStore.getState().close(owner, id);
      const after = useSidePaneStore.getState().get(owner);
      if (afterSideTabClosed(after, tabs.getState().tabs, owner) === "activate-agentic") {
        const agentic = tabs.getState().tabs.find((t) => t.kind === "agentic");
        if (agentic) tabs.getState().activateTab(agentic.id);
      }
    });
  };

  // Dragging the handle: primary button only; any end restores the cursor and selection.
  const startDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!sessionId) return;
    const startWidth = width;
    const end = startColumnDrag(e, {
      move: (dx) => useSidePaneStore.getState().setWidth(sessionId, dragAvailable(window.innerWidth, sidebarWidth, min), startWidth - dx, min, max),
      end: () => (setDragging(false), (dragEnd.current = null)),
    });
    if (!end) return;
    setDragging(true);
    dragEnd.current = end;
  };
  const dragEnd = useRef<(() => void) | null>(null);
  useEffect(() => () => dragEnd.current?.(), []);

  const stripShown = mounted && !!sessionId && showsExplorerStrip(activeSideKind);
  const transition = dragging ? "none" : `width ${ANIMATION_MS}ms ${EASE}, min-width ${ANIMATION_MS}ms ${EASE}, opacity ${ANIMATION_MS}ms ${EASE}`;
  // The host keeps the views of every session's side tabs, so switching chats loses nothing.
  const everyPaneTab = new Set(Object.values(bySession).flatMap((x) => x.tabs));
  const hostTabs = allTabs.filter((t) => showsInSidePane(t) && everyPaneTab.has(t.id));
  const panelActions = usePanelActions(tabs, paneTabs, allTabs, spaceRoot);
  // A `new` tab offers the same actions; the chosen tab takes its place in this pane.
  const replaceNewTab = (newId: number, chosen: number) => {
    if (!sessionId || chosen === newId) return;
    const store = useSidePaneStore.getState();
    const at = store.get(sessionId).tabs.indexOf(newId);
    store.open(sessionId, chosen);
    if (at >= 0) store.reorder(sessionId, chosen, at);
    store.close(sessionId, newId);
    void requestTabClose(tabs, newId);
  };
  const renderNew = (tab: Tab) => (
    <div className="tv-side-empty" data-new-tab={tab.id}>
      <PanelPicker actions={panelActions} onChosen={(chosen) => replaceNewTab(tab.id, chosen)} />
    </div>
  );
  // The side-thread panel opens in this session's pane (and the pane with it).
  const openSideThreadPanel = () => {
    if (!sessionId) return;
    const id = tabs.getState().openPanelTab("side-thread");
    useSidePaneStore.getState().open(sessionId, id);
  };
  // A new tab opened from the pane shows in this pane.
  const openNewInPane = () => {
    if (!sessionId) return;
    const id = tabs.getState().openNewTab();
    useSidePaneStore.getState().open(sessionId, id);
  };

  return (
    <div className="tv-surface" data-workspace-surface>
      {/* The settings tab covers the surface; the views under it stay mounted. */}
      {settingsActive && (
        <div className="tv-surface-settings" data-settings-tab>
          <SettingsWindow onBack={() => tabs.getState().leaveSettingsTab()} />
        </div>
      )}
      {/* Covered by the settings page, the views under it take no input and no focus. */}
      <div className="tv-surface-under" inert={settingsActive}>
        <LeftColumn />
        {split ? (
          <div className="tv-surface-split" data-surface-split>
            <PaneGrid liveBridge={false} renderTab={(tab, shown) => <TabView tab={tab} tabs={tabs} active={shown} renderNew={renderNew} />} />
          </div>
        ) : (
          <div className="tv-surface-row" ref={rowRef} style={{ gap: mounted ? PANE_GAP : 0, position: "relative" }}>
            <div className="tv-surface-main" data-surface-main>
              <SurfaceBackground intensity={atmosphere} sessionId={sessionId} />
              <ChatSessions />
              {/* The sub-agents and side threads stay in reach with the side pane open; the terminal menu and the
                  pane's own opener only while it is closed. */}
              {sessionId && (
                <div className="tv-surface-buttons" data-surface-buttons ref={reserveButtonsRoom}>
                  <SubagentMenu sessionId={sessionId} onOpenPanel={openSideThreadPanel} />
                  {!pane.open && <TerminalMenu sessionId={sessionId} onNewTerminal={() => tabs.getState().newTab()} />}
                  <button aria-label="Open side thread" title="Open side thread" data-open-side-thread onClick={openSideThreadPanel}>
                    <Icon name="fork" />
                  </button>
                  {!pane.open && (
                    <button
                      aria-label="Open side pane"
                      title="Open side pane"
                      onClick={() => {
                        useSidePaneStore.getState().setOpen(sessionId, true);
                        if (paneTabs.length === 0) openNewInPane();
                      }}
                    >
                      <Icon name="panel-open" />
                    </button>
                  )}
                </div>
              )}
            </div>
            {mounted && sessionId && (
              <ResizeHandle
                onPointerDown={startDrag}
                resizing={dragging}
                aria-label="Resize side pane"
                aria-valuenow={width}
                aria-valuemin={280}
                aria-valuemax={max}
              />
            )}
            {/* Closed, the pane is parked out of sight at its size: its tab views stay mounted. */}
            <section
              className={`tv-side-pane${mounted && sessionId ? "" : " parked"}`}
              data-side-pane={mounted && sessionId ? "" : undefined}
              data-width={width}
              aria-hidden={mounted && sessionId ? undefined : true}
              inert={!(mounted && sessionId)}
              style={
                mounted && sessionId
                  ? { width: expanded ? width : 0, minWidth: expanded ? min : 0, opacity: expanded ? 1 : 0, transition }
                  : { position: "absolute", right: 0, top: 0, bottom: 0, width, visibility: "hidden", pointerEvents: "none" }
              }
            >
              {/* The content keeps the pane's full width while the box around it opens or closes,
                so a terminal inside never fits itself (and its shell) to the in-between widths. */}
              <div className="tv-side-pane-inner" style={{ width, minWidth: width }}>
                {mounted && sessionId && paneTabs.length > 0 && (
                  <SidePaneStrip
                    tabs={paneTabs}
                    model={tabs}
                    activeId={activeSide}
                    onSelect={(id) => (useSidePaneStore.getState().focus(sessionId, id), tabs.getState().activateTab(id))}
                    onClose={closeSideTab}
                    onReorder={(id, gap) => {
                      // The strip shows the pane's tabs that still exist; the gap is over those.
                      const stored = useSidePaneStore.getState().get(sessionId).tabs;
                      const target = gap < paneTabs.length ? stored.indexOf(paneTabs[gap].id) : stored.length;
                      useSidePaneStore.getState().reorder(sessionId, id, target);
                    }}
                    onNew={openNewInPane}
                    onCollapse={() => useSidePaneStore.getState().setOpen(sessionId, false)}
                  />
                )}
                {mounted && sessionId && paneTabs.length === 0 && (
                  <div className="tv-side-empty">
                    <PanelPicker actions={panelActions} />
                    <button onClick={() => useSidePaneStore.getState().setOpen(sessionId, false)}>Collapse side pane</button>
                  </div>
                )}
                <div className="tv-side-body">
                  <TabHost
                    tabs={tabs}
                    list={hostTabs}
                    activeId={mounted && sessionId && paneTabs.length ? activeSide : null}
                    renderNew={renderNew}
                    shownInset={stripShown && !explorerCollapsed ? EXPLORER_STRIP_WIDTH : 0}
                  />
                  {stripShown && <SideExplorerStrip tabs={tabs} collapsed={explorerCollapsed} onToggleCollapsed={() => setExplorerCollapsed((c) => !c)} />}
                </div>
              </div>
            </section>
          </div>
        )}
      </div>
    </div>
  );
}
