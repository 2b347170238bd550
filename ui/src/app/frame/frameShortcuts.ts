// The frame's handler set of the shortcut table: what each shortcut does in this window, and
// the vetoes that leave a key to the focused element.
import { useChatStore } from "../../features/chat";
import { openPalette } from "../../features/palette";
import * as engine from "../../features/terminal/engine";
import { native } from "../../platform/native/native";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { installShortcuts, type ShortcutHandlers } from "../../workspace/shortcuts/dispatch";
import type { Direction, PaneDir, Rect } from "../../workspace/panes/paneTree";
import { leafIds } from "../../workspace/panes/paneTree";
import { useFrameEnvStore } from "../../platform/frameEnv";
import { resolveExplorerRoot } from "../../workspace/spaces/explorerRoot";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { editorHandle } from "../../workspace/tabs/editorHandles";
import { activeTabId, currentPane, groupOf, layoutOf, type TabsStore } from "../../workspace/tabs/tabsModel";
import { togglePanelTab } from "../../workspace/tabs/openers";
import { useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { sidePaneTabs } from "../surface/layout";
import { paneIds } from "../../workspace/panes/workspaceLayout";
import type { Tab, TerminalTab } from "../../workspace/tabs/types";
import { aiAction } from "./aiGate";
import { requestCloseTab, type GuardDeps } from "./closeGuards";
import { openFileDialog } from "./opening";
import { closeSecondary, focusAttention, openSecondary, toggleExplorerFocus } from "./focusActions";
import { frameVeto, tabAtDigit, type VetoView } from "./shortcutRules";
import { zoomActions } from "./zoom";
import { dispatch } from "../../workspace/actions/windowActions";

export interface FrameShortcutHost {
  tabs: TabsStore;
  guards: GuardDeps;
  settingsOpen(): boolean;
  toggleSidebar(): void;
  openSpaces(): void;
  openNewFile(): void;
  // The quick switchers of the tabs and the spaces.
  stepTabs(delta: number): void;
  stepSpaces(delta: number): void;
  toggleZen(): void;
}

export function activeTab(tabs: TabsStore): Tab | null {
  const m = tabs.getState();
  const id = activeTabId(m);
  return m.tabs.find((t) => t.id === id) ?? null;
}

export const activeTerminal = (tabs: TabsStore) => {
  const tab = activeTab(tabs);
  return tab?.kind === "terminal" ? (tab as TerminalTab) : null;
};

// The active space's folder chain: its root, the active pane's folder, its last folder.
export function activeExplorerRoot(tabs: TabsStore) {
  const spaces = useSpacesStore.getState();
  const space = spaces.spaces.find((s) => s.id === spaces.activeId);
  return resolveExplorerRoot({
    activeTab: activeTab(tabs),
    home: useFrameEnvStore.getState().home ?? null,
    spaceId: spaces.activeId,
    spaceRoot: space?.root ?? null,
    spaceLastCwd: space?.lastCwd ?? null,
  });
}

// New terminals start in that chain's folder, else at home.
export const inheritedFolder = (tabs: TabsStore) => activeExplorerRoot(tabs).inheritedCwdForNewTab();

const inTerminalView = (event: KeyboardEvent) => {
  const el = (event.target instanceof Element ? event.target : null) ?? document.activeElement;
  return !!el?.closest?.(".terminal-view, [data-pane-leaf]");
};

function vetoView(host: FrameShortcutHost, event: KeyboardEvent): VetoView {
  const tab = activeTab(host.tabs);
  const terminal = tab?.kind === "terminal" ? (tab as TerminalTab) : null;
  return {
    activeKind: tab?.kind ?? null,
    paneCount: terminal ? leafIds(terminal.paneTree).length : null,
    blockTerminal: !!terminal?.blocks,
    inTerminal: inTerminalView(event),
    terminalSelectionEmpty: !terminal || !engine.getSelection(String(terminal.activeLeafId)),
    settingsOpen: host.settingsOpen(),
  };
}

function paneRects(): Map<number, Rect> {
  const rects = new Map<number, Rect>();
  for (const el of document.querySelectorAll<HTMLElement>("[data-pane-leaf]")) {
    const r = el.getBoundingClientRect();
    rects.set(Number(el.dataset.paneLeaf), { x: r.left, y: r.top, w: r.width, h: r.height });
  }
  return rects;
}

// The tabs of the strip the user sees: the focused workspace pane's while the panes are split,
// else the side pane's of the active chat (the chat itself has no place in that strip).
export function shownTabStrip(tabs: TabsStore): Tab[] {
  const m = tabs.getState();
  if (paneIds(layoutOf(m)).length > 1) {
    const pane = currentPane(m);
    return m.tabs.filter((t) => t.spaceId === m.newTabSpaceId && groupOf(t) === pane);
  }
  const session = useChatStore.getState().activeSessionId;
  return sidePaneTabs(useSidePaneStore.getState().get(session ?? ""), m.tabs);
}

// "Toggle file explorer": the space's file tree in the side pane, shown or put away.
export const toggleFileExplorer = (tabs: TabsStore) => togglePanelTab(tabs, "files");

function stepSpace(delta: 1 | -1) {
  const { spaces, activeId, setActive } = useSpacesStore.getState();
  if (spaces.length < 2) return;
  const at = spaces.findIndex((s) => s.id === activeId);
  setActive(spaces[(at + delta + spaces.length) % spaces.length].id);
}

// The active editor's handle, when an editor tab is active and ready.
function activeEditor(tabs: TabsStore) {
  const tab = activeTab(tabs);
  return tab?.kind === "editor" ? editorHandle(tab.id) : null;
}

export function focusFindBox() {
  const input = document.querySelector<HTMLInputElement>("[data-find-box] input");
  if (input) input.focus();
  else document.querySelector<HTMLButtonElement>(".find-box-collapsed")?.click();
}

export function closeTabOrPane(host: Pick<FrameShortcutHost, "tabs" | "guards">) {
  const tab = activeTab(host.tabs);
  if (!tab) return;
  if (tab.kind === "terminal" && leafIds((tab as TerminalTab).paneTree).length > 1) host.tabs.getState().closeActivePane(tab.id);
  else void requestCloseTab(host.guards, tab.id);
}

// The chat of the active space, shown with its input focused (`prefill` put into it).
export function showChat(tabs: TabsStore, prefill: string | null = null) {
  tabs.getState().openAgenticTab(activeTabId(tabs.getState()));
  if (prefill === null) useChatStore.setState((s) => ({ focusSignal: s.focusSignal + 1 }));
  else useChatStore.getState().focusInput(prefill);
}

export function askAboutSelection(tabs: TabsStore) {
  const terminal = activeTerminal(tabs);
  const text = terminal ? engine.getSelection(String(terminal.activeLeafId)) : window.getSelection()?.toString();
  if (text?.trim()) useChatStore.getState().attachSelection(text, terminal ? "terminal" : "page");
  else showChat(tabs);
}

export function frameShortcutHandlers(host: FrameShortcutHost): ShortcutHandlers {
  const { tabs } = host;
  const zoom = zoomActions();
  const onTerminal = (run: (tab: TerminalTab) => void) => () => {
    const tab = activeTerminal(tabs);
    if (tab) run(tab);
  };
  const split = (dir: PaneDir) => onTerminal((tab) => tabs.getState().splitActivePane(tab.id, dir));
  const swap = (direction: Direction) => onTerminal((tab) => tabs.getState().swapActivePaneInDirection(tab.id, direction, paneRects()));
  const workspaceSplit = (dir: PaneDir) => () => {
    const id = activeTabId(tabs.getState());
    if (id !== null) tabs.getState().splitPaneWith(id, dir);
  };
  return {
    "commandPalette.open": () => openPalette("commands"),
    "commandPalette.content": () => openPalette("content"),
    "file.open": () => void openFileDialog(tabs).catch(() => {}),
    "settings.open": () => void dispatch({ kind: "open-settings" }),
    "window.new": () => void native.openNewWindow().catch(() => {}),
    "tab.new": () => void tabs.getState().newTab(inheritedFolder(tabs)),
    "tab.newBlock": () => void tabs.getState().newBlockTab(inheritedFolder(tabs)),
    "tab.newPrivate": () => void tabs.getState().newPrivateTab(inheritedFolder(tabs)),
    "tab.newPreview": () => void tabs.getState().newPreviewTab(""),
    "tab.newEditor": () => host.openNewFile(),
    "tab.close": () => closeTabOrPane(host),
    "tab.selectByIndex": (event) => {
      const tab = tabAtDigit(shownTabStrip(tabs), event.key);
      if (tab) tabs.getState().activateTab(tab.id);
    },
    "tab.next": () => host.stepTabs(1),
    "tab.prev": () => host.stepTabs(-1),
    "space.quickSwitch": () => host.stepSpaces(1),
    "space.next": () => stepSpace(1),
    "space.prev": () => stepSpace(-1),
    "space.overview": () => host.openSpaces(),
    "pane.splitRight": split("row"),
    "pane.splitDown": split("col"),
    "pane.focusNext": onTerminal((tab) => tabs.getState().focusNextPaneInTab(tab.id, 1)),
    "pane.focusPrev": onTerminal((tab) => tabs.getState().focusNextPaneInTab(tab.id, -1)),
    "pane.swapLeft": swap("left"),
    "pane.swapRight": swap("right"),
    "pane.swapUp": swap("up"),
    "pane.swapDown": swap("down"),
    "pane.source": () => togglePanelTab(tabs, "source-control"),
    "blocks.prev": onTerminal((tab) => void engine.navigateBlocksOf(String(tab.activeLeafId), -1)),
    "blocks.next": onTerminal((tab) => void engine.navigateBlocksOf(String(tab.activeLeafId), 1)),
    "workspacePane.splitRight": workspaceSplit("row"),
    "workspacePane.splitDown": workspaceSplit("col"),
    "editor.splitRight": workspaceSplit("row"),
    "workspacePane.focusNext": () => void tabs.getState().focusPaneDirection("right"),
    "workspacePane.focusPrev": () => void tabs.getState().focusPaneDirection("left"),
    "workspacePane.closeSecondary": () => closeSecondary(tabs),
    "workspacePane.openSecondary": () => openSecondary(tabs),
    "workspacePane.close": () => {
      const m = tabs.getState();
      if (paneIds(layoutOf(m)).length > 1) m.closePaneById(currentPane(m));
    },
    "terminal.clear": () => void engine.clearFocusedTerminal(),
    "agent.focusAttention": () => void focusAttention(tabs),
    "explorer.focus": () => toggleExplorerFocus(tabs),
    "view.zenMode": () => host.toggleZen(),
    "terminal.toggleInput": () => void dispatch({ kind: "toggle-block-input" }),
    "search.focus": () => {
      const editor = activeEditor(tabs);
      if (editor) editor.openSearch();
      else focusFindBox();
    },
    "editor.undo": () => activeEditor(tabs)?.undo(),
    "editor.redo": () => activeEditor(tabs)?.redo(),
    "editor.aiComplete": () => activeEditor(tabs)?.triggerAiComplete(),
    "editor.codeComplete": () => activeEditor(tabs)?.triggerCodeComplete(),
    "editor.formatDocument": () => void activeEditor(tabs)?.formatDocument(),
    "ai.toggle": aiAction(() => showChat(tabs)),
    "ai.toggleMini": aiAction(() => useChatStore.getState().toggleMini()),
    "ai.askSelection": aiAction(() => askAboutSelection(tabs)),
    "sidebar.toggle": () => toggleFileExplorer(tabs),
    "view.zoomIn": zoom.zoomIn,
    "view.zoomOut": zoom.zoomOut,
    "view.zoomReset": zoom.zoomReset,
    // This window only: the preference is not saved.
    "view.toggleWordWrap": () => usePreferencesStore.setState((s) => ({ editorWordWrap: !s.editorWordWrap })),
  };
}

export function installFrameShortcuts(host: FrameShortcutHost): () => void {
  const handlers = frameShortcutHandlers(host);
  return installShortcuts(
    () => handlers,
    () => ({ isDisabled: (id, event) => frameVeto(id, event, vetoView(host, event)) }),
  );
}
