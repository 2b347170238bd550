// The tabs model: every tab of every space in one ordered list, the workspace-pane layout of
// each workspace session, and the operations that open, reuse, move, close and restore tabs.
// It is a plain store (no React) so its rules run under Vitest; `useTabs` reads it in views.
import { createStore, type StoreApi } from "zustand/vanilla";

import { randomBase36 } from "../../platform/ids";
import { agentInstanceLayout } from "../panes/agentLayout";
import { isMarkdownPath } from "../../platform/strings";
import {
  leafCwd,
  leafIds,
  nextLeaf,
  removeLeaf,
  siblingAfterRemoval,
  splitLeaf,
  splitRefusal,
  swapInDirection,
  withLeafCwd,
  withLeafReport,
  type Direction,
  type PaneDir,
  type PaneNode,
  type Rect,
} from "../panes/paneTree";
import { PANEL_VIEWS, type PanelView } from "../panes/savedLayout";
import {
  findPane,
  lastPane,
  MAX_WORKSPACE_PANES,
  normalise,
  paneIds,
  paneInDirection,
  PRIMARY_PANE,
  removePane,
  resizeSplit,
  setPaneTab,
  singlePane,
  splitPane,
  type LayoutReason,
  type WsNode,
} from "../panes/workspaceLayout";
import type { TerminalPort } from "./terminalPort";
import {
  CHAT_TAB_TITLE,
  SETTINGS_TAB_TITLE,
  CLOSED_TABS_MAX,
  isPinned,
  lastSegment,
  ROOT_SESSION,
  urlTitle,
  type AiDiffTab,
  type ClosedTab,
  type EditorTab,
  type GitDiffTab,
  type Tab,
  type TerminalTab,
} from "./types";

export interface LayoutResult {
  layout: WsNode;
  changed: boolean;
  reason?: LayoutReason;
  focusPaneId?: number;
  absorbedInto?: number;
  tabs?: Tab[];
}

export interface TabsData {
  tabs: Tab[];
  counter: number;
  newTabSpaceId: string;
  activeSessionId: string;
  layouts: Record<string, WsNode>;
  focused: Record<string, number>;
  bindings: Record<string, string>;
  // Sessions whose saved layout is being read; their layout is not saved meanwhile.
  loadingLayouts: Record<string, boolean>;
  booted: boolean;
  closedTabs: ClosedTab[];
}

type Patch = Partial<TabsData>;
type Tabbed = { tabs: Tab[] };

// --------------------------------------------------------------- pure helpers

export const layoutOf = (s: TabsData, session = s.activeSessionId): WsNode => s.layouts[session] ?? singlePane();
export const groupOf = (tab: Tab) => tab.groupId ?? PRIMARY_PANE;

export function currentPane(s: TabsData): number {
  const layout = layoutOf(s);
  const focused = s.focused[s.activeSessionId];
  return focused !== undefined && findPane(layout, focused) ? focused : paneIds(layout)[0];
}

export function activeTabId(s: TabsData): number | null {
  return findPane(layoutOf(s), currentPane(s))?.activeTabId ?? null;
}

export function secondaryPaneId(s: TabsData): number | null {
  const ids = paneIds(layoutOf(s));
  return ids.length >= 2 ? ids.at(-1)! : null;
}

// The tab just before it in its space, else just after it; none when it is alone.
export function neighbourOf(tabs: readonly Tab[], id: number): Tab | null {
  const tab = tabs.find((t) => t.id === id);
  if (!tab) return null;
  const same = tabs.filter((t) => t.spaceId === tab.spaceId);
  const at = same.indexOf(tab);
  return same[at - 1] ?? same[at + 1] ?? null;
}

// "pnpm --filter @a/web dev" → "web dev"; "" → "shell"; else the first two words.
export function terminalCommandTitle(command: string | undefined): string {
  const text = (command ?? "").trim();
  if (!text) return "shell";
  const filter = /--filter\s+(\S+)\s+(\S+)/.exec(text);
  if (filter) return `${filter[1].split("/").filter(Boolean).at(-1) ?? filter[1]} ${filter[2]}`;
  return text.split(/\s+/).slice(0, 2).join(" ");
}

export const newConversationId = () => `s-${Date.now().toString(36)}-${randomBase36().slice(0, 6)}`;

function withoutKey<T extends object>(obj: T, key: keyof T): T {
  const { [key]: _gone, ...rest } = obj;
  return rest as T;
}

// --------------------------------------------------------------- the model

export interface TabsModel extends TabsData {
  // Basic
  allocId(): number;
  setActiveId(id: number | null | ((current: number | null) => number | null)): void;
  replaceTabs(tabs: Tab[], activeId: number | null): void;
  updateTab(id: number, patch: Record<string, unknown>): void;
  selectByIndex(index: number, spaceId?: string): void;
  activateTab(id: number): boolean;
  markBooted(): void;
  setActiveSpaceForNewTabs(spaceId: string): void;
  // Sessions
  activateSession(sessionId: string, activeTabId?: number): void;
  bindSpaceSession(spaceId: string, sessionId: string): void;
  sessionOfTab(tab: Tab): string;
  setSessionLayout(sessionId: string, layout: WsNode): void;
  setLayoutLoading(sessionId: string, loading: boolean): void;
  // Terminals
  newTab(cwd?: string): number;
  newBlockTab(cwd?: string): number;
  newPrivateTab(cwd?: string): number;
  newTabInPane(paneId: number, cwd?: string): number;
  newTabInSpace(spaceId: string, cwd?: string): number;
  reconnectTerminalTab(leafId: number, o: { title?: string; cwd?: string }): number;
  newAgentTab(cwd: string | undefined, title?: string): { tabId: number; leafId: number };
  newAgentGroupTab(cwd: string | undefined, title: string, count: number): { tabId: number; leafIds: number[] };
  openTerminalTab(o: { command?: string; cwd?: string; title?: string }): { tabId: number; leafId: number; written: Promise<boolean> };
  // Files
  openFileTab(path: string, pin?: boolean): number;
  pinTab(id: number): void;
  newMarkdownTab(path: string): number;
  setMarkdownView(id: number, view: "raw" | "rendered"): void;
  setOverrideLanguage(id: number, language: string | null): void;
  // Diffs and git
  openAiDiffTab(o: { path: string; originalContent: string; proposedContent: string; approvalId: string; isNewFile: boolean }): number;
  setAiDiffStatus(approvalId: string, status: string): void;
  closeAiDiffTab(approvalId: string): void;
  openCheckpointRestoreTab(o: { path: string; originalContent: string; proposedContent: string; checkpointId: string; isNewFile: boolean }): number;
  openSnapshotDiffTab(o: {
    path: string;
    originalContent: string;
    modifiedContent: string;
    isNewFile: boolean;
    isBinary: boolean;
    truncated: boolean;
    reviewKey: string;
  }): number;
  openGitDiffTab(o: { path: string; repoRoot: string; mode: string; title?: string; originalPath?: string }, pin?: boolean): number;
  openCommitHistoryTab(o: { repoRoot: string; branch?: string }): number;
  openCommitFileDiffTab(o: { repoRoot: string; sha: string; shortSha: string; subject: string; path: string; originalPath?: string }): number;
  // Others
  newPreviewTab(url: string): number;
  newWelcomeTab(spaceId?: string): number;
  openAgenticTab(sourceTabId?: number | null): number;
  ensureAgenticTab(spaceId: string): number;
  setAgenticSource(id: number, sourceTabId: number | null): void;
  openSessionTab(): number;
  openDatabaseTab(table?: string): number;
  openArtifactsTab(): number;
  openNewTab(): number;
  openPanelTab(view: PanelView): number;
  // Opens settings at a section the one way every view does (the open handler decides the host).
  openSettingsTab(section?: string): null;
  // Opens or activates the window's one settings tab, in the main pane.
  showSettingsTab(): number;
  // Closes the settings tab and activates the space's chat tab.
  leaveSettingsTab(): void;
  // Moving
  moveTabToSpace(id: number, spaceId: string): boolean;
  reorderTab(id: number, targetId: number, position: "top" | "bottom"): void;
  reorderTabByGap(id: number, gapIndex: number): void;
  // Closing
  closeTab(id: number, options?: { keepProcessAlive?: boolean }): void;
  closeTabs(ids: number[]): void;
  closeOthers(id: number): void;
  closeToRight(id: number): void;
  closeAll(spaceId: string): void;
  reopenClosedTab(): number | null;
  removeTabsForSpace(spaceId: string, newActiveSpaceId: string | null): void;
  resetWorkspace(cwd?: string): void;
  // Terminal panes
  setLeafCwd(leafId: number, cwd: string): void;
  // What a pane's terminal reports: its title sequence's text, its foreground program.
  setLeafReport(leafId: number, field: "shellTitle" | "program", value: string | null): void;
  focusPane(tabId: number, leafId: number): void;
  focusNextPaneInTab(tabId: number, delta: number): void;
  swapActivePaneInDirection(tabId: number, direction: Direction, domRects?: Map<number, Rect>): void;
  splitActivePane(tabId: number, dir: PaneDir): number | null;
  closeActivePane(tabId: number): void;
  closePaneByLeaf(leafId: number): void;
  // Workspace panes
  splitPaneWith(tabId: number, dir: PaneDir): LayoutResult;
  closePaneById(paneId: number): LayoutResult;
  focusPaneDirection(direction: Direction): LayoutResult;
  focusPaneByPosition(index: number): LayoutResult;
  resizePane(splitId: number, sizes: number[]): void;
  setPaneActiveTab(paneId: number, tabId: number | null): void;
  ensureSecondaryPane(): number | null;
  closeSecondaryPane(): void;
  focusWorkspacePane(paneId: number): void;
}

export interface TabsModelOptions {
  terminal: TerminalPort;
  // Opens settings at a section (through the settings page store's open handler).
  openSettings?: (section?: string) => void;
}

export function initialTabsData(): TabsData {
  return {
    tabs: [{ id: 1, kind: "agentic", spaceId: "default", title: CHAT_TAB_TITLE, sourceTabId: null }],
    counter: 3,
    newTabSpaceId: "default",
    activeSessionId: ROOT_SESSION,
    layouts: { [ROOT_SESSION]: singlePane(1) },
    focused: { [ROOT_SESSION]: PRIMARY_PANE },
    bindings: {},
    loadingLayouts: {},
    booted: false,
    closedTabs: [],
  };
}

export type TabsStore = StoreApi<TabsModel>;

export function createTabsModel(options: TabsModelOptions): TabsStore {
  const port = options.terminal;
  return createStore<TabsModel>()((rawSet, get) => {
    // Every change passes here: once booted, the shown tab is no longer cold; with two or
    // more panes, a pane other than pane 1 that holds no tab is closed.
    const set = (patch: Patch) => {
      rawSet(patch as Partial<TabsModel>);
      const s = get();
      const fix: Patch = {};
      const layout = layoutOf(s);
      if (patch.tabs && paneIds(layout).length >= 2) {
        let next = layout;
        for (const id of paneIds(layout))
          if (id !== PRIMARY_PANE && !s.tabs.some((t) => groupOf(t) === id && t.spaceId === s.newTabSpaceId)) next = removePane(next, id);
        if (next !== layout) {
          const normal = normalise(next) ?? singlePane();
          fix.layouts = { ...s.layouts, [s.activeSessionId]: normal };
          const focused = s.focused[s.activeSessionId];
          if (focused !== undefined && !findPane(normal, focused)) fix.focused = { ...s.focused, [s.activeSessionId]: paneIds(normal)[0] };
        }
      }
      const active = activeTabId({ ...s, ...fix });
      if (s.booted && active !== null) {
        const tab = s.tabs.find((t) => t.id === active);
        if (tab?.cold) fix.tabs = s.tabs.map((t) => (t.id === active ? withoutKey(t, "cold") : t));
      }
      if (Object.keys(fix).length) rawSet(fix as Partial<TabsModel>);
    };

    const alloc = () => {
      const id = get().counter + 1;
      rawSet({ counter: id });
      return id;
    };

    const withLayout = (s: TabsData, layout: WsNode, session = s.activeSessionId): Patch => ({ layouts: { ...s.layouts, [session]: layout } });
    const focusPatch = (s: TabsData, paneId: number): Patch => ({ focused: { ...s.focused, [s.activeSessionId]: paneId } });

    // The tab's pane gets the focus and shows the tab.
    const activatePatch = (s: TabsData & Tabbed, id: number | null): Patch => {
      if (id === null) return withLayout(s, setPaneTab(layoutOf(s), currentPane(s), null));
      const tab = s.tabs.find((t) => t.id === id);
      const layout = layoutOf(s);
      const pane = tab && findPane(layout, groupOf(tab)) ? groupOf(tab) : currentPane(s);
      return { ...withLayout(s, setPaneTab(layout, pane, id)), ...focusPatch(s, pane) };
    };
    const activate = (id: number | null, extra: Patch = {}) => {
      const s = { ...get(), ...extra } as TabsData;
      set({ ...extra, ...activatePatch(s, id) });
    };

    const paneField = (s: TabsData, pane = currentPane(s)) => (pane === PRIMARY_PANE ? {} : { groupId: pane });
    const append = (tab: Tab, activateIt = true) => {
      const s = get();
      const tabs = [...s.tabs, tab];
      if (activateIt) activate(tab.id, { tabs });
      else set({ tabs });
      return tab.id;
    };
    const find = (pred: (t: Tab) => boolean) => get().tabs.find(pred);
    const inSpace = (t: Tab) => t.spaceId === get().newTabSpaceId;

    const terminalTab = (cwd: string | undefined, o: { title?: string; blocks?: boolean; private?: boolean; customTitle?: string } = {}): TerminalTab => {
      const s = get();
      const id = alloc();
      const leaf = alloc();
      const paneTree: PaneNode = cwd === undefined ? { kind: "leaf", id: leaf } : { kind: "leaf", id: leaf, cwd };
      const title = o.title ?? (o.blocks ? "blocks" : o.private ? "private" : "shell");
      const tab: TerminalTab = { id, kind: "terminal", spaceId: s.newTabSpaceId, title, paneTree, activeLeafId: leaf, ...paneField(s) };
      if (cwd !== undefined) tab.cwd = cwd;
      if (o.blocks) tab.blocks = true;
      if (o.private) tab.private = true;
      if (o.customTitle) tab.customTitle = o.customTitle;
      return tab;
    };

    const disposeTerminal = (tab: Tab) => {
      if (tab.kind === "terminal") for (const leaf of leafIds(tab.paneTree)) port.dispose(leaf);
    };
    const rememberClosed = (closed: ClosedTab[], tab: Tab): ClosedTab[] => {
      if (tab.kind !== "editor") return closed;
      return [{ path: tab.path, preview: tab.preview }, ...closed.filter((c) => c.path !== tab.path)].slice(0, CLOSED_TABS_MAX);
    };
    const updateWhere = (id: number, fn: (t: Tab) => Tab) => set({ tabs: get().tabs.map((t) => (t.id === id ? fn(t) : t)) });

    // Panes other than the focused one whose shown tab is gone show their group's last tab.
    const repairPanes = (s: TabsData, layout: WsNode): WsNode => {
      let next = layout;
      for (const id of paneIds(layout)) {
        const pane = findPane(layout, id)!;
        if (pane.activeTabId !== null && !s.tabs.some((t) => t.id === pane.activeTabId)) {
          const rest = s.tabs.filter((t) => groupOf(t) === id && t.spaceId === s.newTabSpaceId);
          next = setPaneTab(next, id, rest.at(-1)?.id ?? null);
        }
      }
      return next;
    };

    const closePaneInternal = (s: TabsData, paneId: number): LayoutResult => {
      const layout = layoutOf(s);
      const ids = paneIds(layout);
      if (!ids.includes(paneId)) return { layout, changed: false, reason: "no-target" };
      if (ids.length < 2) return { layout, changed: false, reason: "last-pane" };
      const next = normalise(removePane(layout, paneId)) ?? singlePane();
      const into = paneIds(next)[0];
      const moved = s.tabs.filter((t) => groupOf(t) === paneId);
      const tabs = s.tabs.map((t) => {
        if (groupOf(t) !== paneId) return t;
        const rest = withoutKey(t, "groupId");
        return into === PRIMARY_PANE ? rest : { ...rest, groupId: into };
      });
      let result = next;
      const intoPane = findPane(next, into)!;
      const closedActive = findPane(layout, paneId)?.activeTabId ?? null;
      if (intoPane.activeTabId === null && (closedActive !== null || moved.length)) result = setPaneTab(next, into, closedActive ?? moved[0].id);
      return { layout: result, changed: true, focusPaneId: into, absorbedInto: into, tabs };
    };

    const closeOne = (id: number, keepProcessAlive = false) => {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab || tab.kind === "agentic") return;
      const closedTabs = rememberClosed(s.closedTabs, tab);
      if (!keepProcessAlive) disposeTerminal(tab);
      const wasActive = activeTabId(s) === id;
      const neighbour = neighbourOf(s.tabs, id);
      const tabs = s.tabs.filter((t) => t.id !== id);
      const after: TabsData = { ...s, tabs, closedTabs };
      let patch: Patch = { tabs, closedTabs };
      if (wasActive) patch = { ...patch, ...activatePatch(after, neighbour?.id ?? tabs.at(-1)?.id ?? null) };
      const mid = { ...after, ...patch } as TabsData;
      patch = { ...patch, ...withLayout(mid, repairPanes(mid, layoutOf(mid))) };
      // The last tab of a pane other than pane 1 takes its pane with it.
      const group = groupOf(tab);
      const state = { ...s, ...patch } as TabsData;
      if (group !== PRIMARY_PANE && paneIds(layoutOf(state)).length > 1 && !state.tabs.some((t) => groupOf(t) === group)) {
        const closed = closePaneInternal(state, group);
        if (closed.changed) patch = { ...patch, tabs: closed.tabs, ...withLayout(state, closed.layout), ...focusPatch(state, closed.focusPaneId!) };
      }
      set(patch);
    };

    const closeMany = (ids: readonly number[]) => {
      const s = get();
      const closing = new Set(ids.filter((id) => s.tabs.some((t) => t.id === id && t.kind !== "agentic")));
      if (closing.size === 0) return;
      let closedTabs = s.closedTabs;
      for (const tab of s.tabs)
        if (closing.has(tab.id)) {
          disposeTerminal(tab);
          closedTabs = rememberClosed(closedTabs, tab);
        }
      const tabs = s.tabs.filter((t) => !closing.has(t.id));
      const active = activeTabId(s);
      let nextActive: number | null | undefined;
      const activeTab = s.tabs.find((t) => t.id === active);
      if (activeTab && closing.has(activeTab.id)) {
        const same = s.tabs.filter((t) => t.spaceId === activeTab.spaceId);
        const at = same.indexOf(activeTab);
        const before = same
          .slice(0, at)
          .reverse()
          .find((t) => !closing.has(t.id));
        const later = same.slice(at + 1).find((t) => !closing.has(t.id));
        nextActive = (before ?? later ?? tabs.at(-1))?.id ?? null;
      }
      const after: TabsData = { ...s, tabs, closedTabs };
      let patch: Patch = { tabs, closedTabs };
      if (nextActive !== undefined) patch = { ...patch, ...activatePatch(after, nextActive) };
      const mid = { ...after, ...patch } as TabsData;
      set({ ...patch, ...withLayout(mid, repairPanes(mid, layoutOf(mid))) });
    };

    const bulkClose = (keep: (t: Tab) => boolean, scope: Tab[]) => closeMany(scope.filter((t) => !keep(t)).map((t) => t.id));
    const keeps = (t: Tab) => t.kind === "agentic" || isPinned(t);

    const diffActivation = (id: number) => {
      const s = get();
      const active = s.tabs.find((t) => t.id === activeTabId(s));
      if (active?.kind !== "agentic") activate(id);
    };

    const moveWithin = (tabs: Tab[], id: number, index: (without: Tab[]) => number): Tab[] => {
      const tab = tabs.find((t) => t.id === id)!;
      const without = tabs.filter((t) => t.id !== id);
      const at = index(without);
      return [...without.slice(0, at), tab, ...without.slice(at)];
    };

    const terminalAction = (tabId: number, fn: (tab: TerminalTab) => TerminalTab | null) => {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab || tab.kind !== "terminal") return;
      const next = fn(tab);
      if (next && next !== tab) updateWhere(tabId, () => next);
    };
    const withActiveLeaf = (tab: TerminalTab, leafId: number): TerminalTab => {
      const cwd = leafIds(tab.paneTree).includes(leafId) ? leafCwd(tab.paneTree, leafId) : undefined;
      return cwd ? { ...tab, activeLeafId: leafId, cwd } : { ...tab, activeLeafId: leafId };
    };

    const removeLeafFromTab = (tab: TerminalTab, leafId: number) => {
      const tree = removeLeaf(tab.paneTree, leafId);
      port.dispose(leafId);
      if (tree === null) {
        // The whole tab goes when it has a neighbour to hand the focus to.
        if (neighbourOf(get().tabs, tab.id)) closeOne(tab.id, true);
        return;
      }
      let active = tab.activeLeafId;
      if (active === leafId) {
        const sibling = siblingAfterRemoval(tab.paneTree, leafId);
        active = sibling !== null && leafIds(tree).includes(sibling) ? sibling : leafIds(tree)[0];
      }
      updateWhere(tab.id, () => withActiveLeaf({ ...tab, paneTree: tree }, active));
    };

    const workspaceResult = (r: LayoutResult) => {
      if (!r.changed) return r;
      const s = get();
      const patch: Patch = withLayout(s, r.layout);
      if (r.tabs) patch.tabs = r.tabs;
      if (r.focusPaneId !== undefined) Object.assign(patch, focusPatch(s, r.focusPaneId));
      set(patch);
      return r;
    };

    return {
      ...initialTabsData(),

      allocId: alloc,
      setActiveId(id) {
        const s = get();
        const next = typeof id === "function" ? id(activeTabId(s)) : id;
        set(withLayout(s, setPaneTab(layoutOf(s), currentPane(s), next)));
      },
      replaceTabs(tabs, activeId) {
        activate(activeId, { tabs });
      },
      updateTab(id, patch) {
        updateWhere(id, (t) => {
          const pick = (keys: string[]) => Object.fromEntries(keys.filter((k) => k in patch).map((k) => [k, patch[k]]));
          switch (t.kind) {
            case "terminal": {
              let next = { ...t, ...pick(["title", "cwd", "customTitle"]) } as TerminalTab;
              if ("customTitle" in patch && !patch.customTitle) next = withoutKey(next, "customTitle");
              return next;
            }
            case "preview": {
              const next = { ...t, ...pick(["title", "url"]) };
              if ("url" in patch && !("title" in patch)) next.title = urlTitle(String(patch.url ?? ""));
              return next;
            }
            case "markdown":
              return { ...t, ...pick(["title"]) };
            default: {
              const next = { ...t, ...pick(["title", "dirty", "path", "overrideLanguage"]) } as Tab;
              // A preview that gets an edit is kept.
              if (next.kind === "editor" && next.preview && patch.dirty === true) next.preview = false;
              return next;
            }
          }
        });
      },
      selectByIndex(index, spaceId) {
        const list = spaceId === undefined ? get().tabs : get().tabs.filter((t) => t.spaceId === spaceId);
        const tab = list[index];
        if (tab) activate(tab.id);
      },
      activateTab(id) {
        if (!get().tabs.some((t) => t.id === id)) return false;
        activate(id);
        return true;
      },
      markBooted() {
        set({ booted: true });
      },
      setActiveSpaceForNewTabs(spaceId) {
        if (get().newTabSpaceId !== spaceId) set({ newTabSpaceId: spaceId });
      },

      activateSession(sessionId, activeTabId = 0) {
        const s = get();
        if (s.activeSessionId === sessionId && !activeTabId) return;
        const carried = activeTabId || activeTabIdOf(s);
        const layouts = s.layouts[sessionId] ? s.layouts : { ...s.layouts, [sessionId]: singlePane(carried || null) };
        let patch: Patch = { activeSessionId: sessionId, layouts };
        if (activeTabId) patch = { ...patch, ...activatePatch({ ...s, ...patch } as TabsData, activeTabId) };
        set(patch);
      },
      bindSpaceSession(spaceId, sessionId) {
        const s = get();
        if (s.bindings[spaceId] !== sessionId) set({ bindings: { ...s.bindings, [spaceId]: sessionId } });
      },
      sessionOfTab(tab) {
        return tab.sessionId ? tab.sessionId : get().activeSessionId;
      },
      setSessionLayout(sessionId, layout) {
        set(withLayout(get(), layout, sessionId));
      },
      setLayoutLoading(sessionId, loading) {
        const s = get();
        set({ loadingLayouts: loading ? { ...s.loadingLayouts, [sessionId]: true } : withoutKey(s.loadingLayouts, sessionId) });
      },

      newTab: (cwd) => append(terminalTab(cwd)),
      newBlockTab: (cwd) => append(terminalTab(cwd, { blocks: true })),
      newPrivateTab: (cwd) => append(terminalTab(cwd, { private: true })),
      newTabInPane(paneId, cwd) {
        const s = get();
        if (findPane(layoutOf(s), paneId)) rawSet(focusPatch(s, paneId) as Partial<TabsModel>);
        return append(terminalTab(cwd));
      },
      newTabInSpace(spaceId, cwd) {
        const tab = { ...terminalTab(cwd, { title: lastSegment(cwd) || "shell" }), spaceId, cold: true };
        delete tab.groupId;
        return append(tab, false);
      },
      reconnectTerminalTab(leafId, o) {
        const s = get();
        const id = alloc();
        const paneTree: PaneNode = o.cwd === undefined ? { kind: "leaf", id: leafId } : { kind: "leaf", id: leafId, cwd: o.cwd };
        const tab: TerminalTab = { id, kind: "terminal", spaceId: s.newTabSpaceId, title: o.title ?? "shell", paneTree, activeLeafId: leafId, ...paneField(s) };
        if (o.cwd !== undefined) tab.cwd = o.cwd;
        return append(tab);
      },
      newAgentTab(cwd, title) {
        const tab = terminalTab(cwd, { title });
        append(tab);
        return { tabId: tab.id, leafId: tab.activeLeafId };
      },
      newAgentGroupTab(cwd, title, count) {
        const s = get();
        const id = alloc();
        const { paneTree, leafIds: leaves } = agentInstanceLayout(count, alloc, cwd);
        const tab: TerminalTab = {
          id,
          kind: "terminal",
          spaceId: s.newTabSpaceId,
          title,
          customTitle: title,
          paneTree,
          activeLeafId: leaves[0],
          ...paneField(s),
        };
        if (cwd !== undefined) tab.cwd = cwd;
        append(tab);
        return { tabId: id, leafIds: leaves };
      },
      openTerminalTab({ command, cwd, title }) {
        const { tabId, leafId } = get().newAgentTab(cwd, title || terminalCommandTitle(command));
        const written = command ? writeWhenReady(port, leafId, command) : Promise.resolve(false);
        return { tabId, leafId, written };
      },

      openFileTab(path, pin = true) {
        const s = get();
        const editors = s.tabs.filter((t): t is EditorTab => t.kind === "editor" && t.path === path && inSpace(t));
        if (pin) {
          const hit = editors[0];
          if (hit) {
            if (hit.preview) updateWhere(hit.id, (t) => ({ ...t, preview: false }) as Tab);
            activate(hit.id);
            return hit.id;
          }
          return append({
            id: alloc(),
            kind: "editor",
            spaceId: s.newTabSpaceId,
            title: lastSegment(path),
            path,
            dirty: false,
            preview: false,
            ...paneField(s),
          });
        }
        const hit = editors.find((t) => !t.preview) ?? editors.find((t) => t.preview);
        if (hit) {
          activate(hit.id);
          return hit.id;
        }
        const tab: EditorTab = {
          id: alloc(),
          kind: "editor",
          spaceId: s.newTabSpaceId,
          title: lastSegment(path),
          path,
          dirty: false,
          preview: true,
          ...paneField(s),
        };
        const old = get().tabs.findIndex((t) => t.kind === "editor" && t.preview && inSpace(t));
        if (old < 0) return append(tab);
        const tabs = [...get().tabs];
        tabs.splice(old, 1, tab);
        activate(tab.id, { tabs });
        return tab.id;
      },
      pinTab(id) {
        updateWhere(id, (t) => (t.kind === "editor" || t.kind === "git-diff" ? ({ ...t, preview: false } as Tab) : t));
      },
      newMarkdownTab(path) {
        const hit = find((t) => t.kind === "markdown" && t.path === path);
        if (hit) {
          activate(hit.id);
          return hit.id;
        }
        const s = get();
        return append({ id: alloc(), kind: "markdown", spaceId: s.newTabSpaceId, title: lastSegment(path), path, ...paneField(s) });
      },
      setMarkdownView(id, view) {
        updateWhere(id, (t) => {
          if (view === "raw" && t.kind === "markdown" && isMarkdownPath(t.path)) {
            const { path, overrideLanguage } = t;
            const base = withoutKey(withoutKey(t, "path"), "overrideLanguage") as unknown as Record<string, unknown>;
            return { ...base, kind: "editor", path, dirty: false, preview: false, overrideLanguage: overrideLanguage ?? null } as unknown as Tab;
          }
          if (view === "rendered" && t.kind === "editor" && !t.dirty && isMarkdownPath(t.path)) {
            const { id: tid, spaceId, title, groupId, cold, sessionId, path, overrideLanguage } = t;
            const md: Tab = { id: tid, kind: "markdown", spaceId, title, path };
            return Object.assign(
              md,
              groupId ? { groupId } : {},
              cold ? { cold } : {},
              sessionId ? { sessionId } : {},
              overrideLanguage ? { overrideLanguage } : {},
            );
          }
          return t;
        });
      },
      setOverrideLanguage(id, language) {
        updateWhere(id, (t) => (t.kind === "editor" || t.kind === "markdown" ? ({ ...t, overrideLanguage: language } as Tab) : t));
      },

      openAiDiffTab(o) {
        const hit = find((t) => t.kind === "ai-diff" && t.approvalId === o.approvalId) as AiDiffTab | undefined;
        if (hit) {
          updateWhere(hit.id, (t) => ({ ...t, originalContent: o.originalContent, proposedContent: o.proposedContent, isNewFile: o.isNewFile }) as Tab);
          diffActivation(hit.id);
          return hit.id;
        }
        const s = get();
        const tab: AiDiffTab = {
          id: alloc(),
          kind: "ai-diff",
          spaceId: s.newTabSpaceId,
          title: `${lastSegment(o.path)} (AI diff)`,
          status: "pending",
          ...o,
          ...paneField(s),
        };
        set({ tabs: [...s.tabs, tab] });
        diffActivation(tab.id);
        return tab.id;
      },
      setAiDiffStatus(approvalId, status) {
        set({ tabs: get().tabs.map((t) => (t.kind === "ai-diff" && t.approvalId === approvalId ? { ...t, status } : t)) });
      },
      closeAiDiffTab(approvalId) {
        const s = get();
        const tab = s.tabs.find((t) => t.kind === "ai-diff" && t.approvalId === approvalId);
        if (!tab) return;
        const neighbour = neighbourOf(s.tabs, tab.id);
        // The space's only tab stays, marked approved.
        if (!neighbour) return get().setAiDiffStatus(approvalId, "approved");
        const wasActive = activeTabId(s) === tab.id;
        const tabs = s.tabs.filter((t) => t.id !== tab.id);
        if (wasActive) activate(neighbour.id, { tabs });
        else set({ tabs, ...withLayout(s, repairPanes({ ...s, tabs }, layoutOf(s))) });
      },
      openCheckpointRestoreTab(o) {
        const s = get();
        const id = alloc();
        const tab: AiDiffTab = {
          id,
          kind: "ai-diff",
          spaceId: s.newTabSpaceId,
          title: `${lastSegment(o.path)} (restore)`,
          path: o.path,
          originalContent: o.originalContent,
          proposedContent: o.proposedContent,
          approvalId: `checkpoint-restore:${o.checkpointId}:${id}`,
          status: "pending",
          isNewFile: o.isNewFile,
          ...paneField(s),
        };
        set({ tabs: [...s.tabs, tab] });
        diffActivation(id);
        return id;
      },
      openSnapshotDiffTab(o) {
        const hit = find((t) => t.kind === "review-diff" && t.reviewKey === o.reviewKey);
        const fields = {
          path: o.path,
          originalContent: o.originalContent,
          proposedContent: o.modifiedContent,
          isNewFile: o.isNewFile,
          isBinary: o.isBinary,
          truncated: o.truncated,
          reviewKey: o.reviewKey,
        };
        if (hit) {
          updateWhere(hit.id, (t) => ({ ...t, ...fields }) as Tab);
          diffActivation(hit.id);
          return hit.id;
        }
        const s = get();
        const id = alloc();
        set({
          tabs: [
            ...s.tabs,
            { id, kind: "review-diff", spaceId: s.newTabSpaceId, title: `${lastSegment(o.path)} (review)`, status: "pending", ...fields, ...paneField(s) },
          ],
        });
        diffActivation(id);
        return id;
      },
      openGitDiffTab(spec, pin = false) {
        const s = get();
        const same = s.tabs.filter(
          (t): t is GitDiffTab => t.kind === "git-diff" && inSpace(t) && t.repoRoot === spec.repoRoot && t.path === spec.path && t.mode === spec.mode,
        );
        const title = spec.title ?? `${lastSegment(spec.path)} (${spec.mode})`;
        const hit = same.find((t) => !t.preview) ?? same[0];
        if (hit) {
          updateWhere(hit.id, (t) => ({ ...t, title, originalPath: spec.originalPath, preview: (t as GitDiffTab).preview && !pin }) as Tab);
          activate(hit.id);
          return hit.id;
        }
        const tab: GitDiffTab = {
          id: alloc(),
          kind: "git-diff",
          spaceId: s.newTabSpaceId,
          title,
          path: spec.path,
          repoRoot: spec.repoRoot,
          mode: spec.mode,
          preview: !pin,
          ...paneField(s),
        };
        if (spec.originalPath !== undefined) tab.originalPath = spec.originalPath;
        const old = pin ? -1 : get().tabs.findIndex((t) => t.kind === "git-diff" && t.preview && inSpace(t));
        if (old < 0) return append(tab);
        const tabs = [...get().tabs];
        tabs.splice(old, 1, tab);
        activate(tab.id, { tabs });
        return tab.id;
      },
      openCommitHistoryTab({ repoRoot, branch }) {
        const title = branch ? `History · ${branch}` : "Git History";
        const hit = find((t) => t.kind === "git-history" && t.repoRoot === repoRoot);
        if (hit) {
          updateWhere(hit.id, (t) => ({ ...t, title }));
          activate(hit.id);
          return hit.id;
        }
        const s = get();
        return append({ id: alloc(), kind: "git-history", spaceId: s.newTabSpaceId, title, repoRoot, ...paneField(s) });
      },
      openCommitFileDiffTab(o) {
        const hit = find((t) => t.kind === "git-commit-file" && t.repoRoot === o.repoRoot && t.sha === o.sha && t.path === o.path);
        if (hit) {
          activate(hit.id);
          return hit.id;
        }
        const s = get();
        return append({
          id: alloc(),
          kind: "git-commit-file",
          spaceId: s.newTabSpaceId,
          title: `${lastSegment(o.path)} @ ${o.shortSha}`,
          ...o,
          ...paneField(s),
        });
      },

      newPreviewTab(url) {
        const s = get();
        return append({
          id: alloc(),
          kind: "preview",
          spaceId: s.newTabSpaceId,
          title: url ? urlTitle(url) || "preview" : "New browser",
          url,
          ...paneField(s),
        });
      },
      newWelcomeTab(spaceId) {
        const s = get();
        return append({ id: alloc(), kind: "welcome", spaceId: spaceId ?? s.newTabSpaceId, title: "Welcome", ...paneField(s) });
      },
      openAgenticTab(sourceTabId = null) {
        const id = get().ensureAgenticTab(get().newTabSpaceId);
        if (sourceTabId !== null) get().setAgenticSource(id, sourceTabId);
        activate(id);
        return id;
      },
      ensureAgenticTab(spaceId) {
        const hit = find((t) => t.kind === "agentic" && t.spaceId === spaceId);
        if (hit) return hit.id;
        return append({ id: alloc(), kind: "agentic", spaceId, title: CHAT_TAB_TITLE, sourceTabId: null }, false);
      },
      setAgenticSource(id, sourceTabId) {
        updateWhere(id, (t) => (t.kind === "agentic" ? { ...t, sourceTabId } : t));
      },
      openSessionTab() {
        const s = get();
        return append({ id: alloc(), kind: "session", spaceId: s.newTabSpaceId, title: "Side chat", conversationId: newConversationId(), ...paneField(s) });
      },
      openDatabaseTab(table) {
        const hit = find((t) => t.kind === "database");
        if (hit) {
          if (table !== undefined && hit.kind === "database" && hit.selectedTable !== table) updateWhere(hit.id, (t) => ({ ...t, selectedTable: table }));
          activate(hit.id);
          return hit.id;
        }
        const s = get();
        const tab: Tab = { id: alloc(), kind: "database", spaceId: s.newTabSpaceId, title: "Local Database", ...paneField(s) };
        if (table !== undefined) tab.selectedTable = table;
        return append(tab);
      },
      openArtifactsTab() {
        const hit = find((t) => t.kind === "artifacts" && inSpace(t));
        if (hit) {
          activate(hit.id);
          return hit.id;
        }
        const s = get();
        return append({ id: alloc(), kind: "artifacts", spaceId: s.newTabSpaceId, title: "Assets & Artifacts", ...paneField(s) });
      },
      openNewTab() {
        const s = get();
        return append({ id: alloc(), kind: "new", spaceId: s.newTabSpaceId, title: "New tab", ...paneField(s) });
      },
      openPanelTab(view) {
        const hit = find((t) => t.kind === "panel" && t.view === view && inSpace(t));
        if (hit) {
          activate(hit.id);
          return hit.id;
        }
        const s = get();
        return append({ id: alloc(), kind: "panel", spaceId: s.newTabSpaceId, title: PANEL_VIEWS[view], view, ...paneField(s) });
      },
      openSettingsTab(section) {
        options.openSettings?.(section);
        return null;
      },
      showSettingsTab() {
        const hit = find((t) => t.kind === "settings");
        if (hit) {
          activate(hit.id);
          return hit.id;
        }
        return append({ id: alloc(), kind: "settings", spaceId: get().newTabSpaceId, title: SETTINGS_TAB_TITLE });
      },
      leaveSettingsTab() {
        const hit = find((t) => t.kind === "settings");
        if (hit) get().closeTab(hit.id);
        const chat = find((t) => t.kind === "agentic" && inSpace(t)) ?? find((t) => t.kind === "agentic");
        if (chat) activate(chat.id);
      },

      moveTabToSpace(id, spaceId) {
        const s = get();
        const tab = s.tabs.find((t) => t.id === id);
        if (!tab) return false;
        const wasActive = activeTabId(s) === id;
        const neighbour = neighbourOf(s.tabs, id);
        if (wasActive && !neighbour) return true;
        const tabs = s.tabs.map((t) => (t.id === id ? { ...t, spaceId } : t));
        if (wasActive) activate(neighbour!.id, { tabs });
        else set({ tabs });
        return true;
      },
      reorderTab(id, targetId, position) {
        const s = get();
        const tab = s.tabs.find((t) => t.id === id);
        const target = s.tabs.find((t) => t.id === targetId);
        if (!tab || !target || id === targetId) return;
        const crossing = tab.spaceId !== target.spaceId;
        const wasActive = activeTabId(s) === id;
        const neighbour = crossing ? neighbourOf(s.tabs, id) : null;
        const moved = crossing ? { ...tab, spaceId: target.spaceId } : tab;
        const without = s.tabs.filter((t) => t.id !== id);
        const at = without.indexOf(target) + (position === "bottom" ? 1 : 0);
        const tabs = [...without.slice(0, at), moved, ...without.slice(at)];
        if (crossing && wasActive && neighbour) activate(neighbour.id, { tabs });
        else set({ tabs });
      },
      reorderTabByGap(id, gapIndex) {
        const s = get();
        const tab = s.tabs.find((t) => t.id === id);
        if (!tab) return;
        const space = s.tabs.filter((t) => t.spaceId === tab.spaceId);
        const from = space.indexOf(tab);
        let to = gapIndex > from ? gapIndex - 1 : gapIndex;
        to = Math.max(0, Math.min(space.length - 1, to));
        if (to === from) return;
        const reordered = moveWithin(space, id, () => to);
        // The space's tabs keep their places in the whole list; only their order changes.
        let k = 0;
        set({ tabs: s.tabs.map((t) => (t.spaceId === tab.spaceId ? reordered[k++] : t)) });
      },

      closeTab(id, opts) {
        closeOne(id, opts?.keepProcessAlive ?? false);
      },
      closeTabs: closeMany,
      closeOthers(id) {
        const tab = get().tabs.find((t) => t.id === id);
        if (tab)
          bulkClose(
            (t) => t.id === id || keeps(t),
            get().tabs.filter((t) => t.spaceId === tab.spaceId),
          );
      },
      closeToRight(id) {
        const tab = get().tabs.find((t) => t.id === id);
        if (!tab) return;
        const space = get().tabs.filter((t) => t.spaceId === tab.spaceId);
        bulkClose(keeps, space.slice(space.indexOf(tab) + 1));
      },
      closeAll(spaceId) {
        bulkClose(
          keeps,
          get().tabs.filter((t) => t.spaceId === spaceId),
        );
      },
      reopenClosedTab() {
        const s = get();
        const entry = s.closedTabs[0];
        if (!entry) return null;
        rawSet({ closedTabs: s.closedTabs.slice(1) });
        return get().openFileTab(entry.path, !entry.preview);
      },
      removeTabsForSpace(spaceId, newActiveSpaceId) {
        const s = get();
        const gone = s.tabs.filter((t) => t.spaceId === spaceId);
        gone.forEach(disposeTerminal);
        const tabs = s.tabs.filter((t) => t.spaceId !== spaceId);
        const active = activeTabId(s);
        const ofNew = tabs.filter((t) => t.spaceId === newActiveSpaceId);
        if (ofNew.length === 0) activate(tabs.at(-1)?.id ?? null, { tabs });
        else if (gone.some((t) => t.id === active)) activate(ofNew.at(-1)!.id, { tabs });
        else set({ tabs });
      },
      resetWorkspace(cwd) {
        const s = get();
        s.tabs.forEach(disposeTerminal);
        const terminal = terminalTab(cwd);
        delete terminal.groupId;
        const chat: Tab = { id: alloc(), kind: "agentic", spaceId: s.newTabSpaceId, title: CHAT_TAB_TITLE, sourceTabId: null };
        const layout = singlePane(chat.id);
        set({ tabs: [terminal, chat], ...withLayout(s, layout), ...focusPatch(s, PRIMARY_PANE) });
      },

      setLeafCwd(leafId, cwd) {
        const tab = get().tabs.find((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(leafId)) as TerminalTab | undefined;
        if (!tab) return;
        const paneTree = withLeafCwd(tab.paneTree, leafId, cwd);
        const followed = tab.activeLeafId === leafId && tab.cwd !== cwd;
        if (paneTree === tab.paneTree && !followed) return;
        updateWhere(tab.id, () => (tab.activeLeafId === leafId ? { ...tab, paneTree, cwd } : { ...tab, paneTree }));
      },
      setLeafReport(leafId, field, value) {
        const tab = get().tabs.find((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(leafId)) as TerminalTab | undefined;
        if (!tab) return;
        const paneTree = withLeafReport(tab.paneTree, leafId, field, value);
        if (paneTree !== tab.paneTree) updateWhere(tab.id, () => ({ ...tab, paneTree }));
      },
      focusPane(tabId, leafId) {
        terminalAction(tabId, (tab) => (leafIds(tab.paneTree).includes(leafId) && tab.activeLeafId !== leafId ? withActiveLeaf(tab, leafId) : tab));
      },
      focusNextPaneInTab(tabId, delta) {
        terminalAction(tabId, (tab) => {
          const next = nextLeaf(tab.paneTree, tab.activeLeafId, delta);
          return next === tab.activeLeafId ? tab : withActiveLeaf(tab, next);
        });
      },
      swapActivePaneInDirection(tabId, direction, domRects) {
        terminalAction(tabId, (tab) => {
          const paneTree = swapInDirection(tab.paneTree, tab.activeLeafId, direction, domRects);
          return paneTree === tab.paneTree ? tab : { ...tab, paneTree };
        });
      },
      splitActivePane(tabId, dir) {
        const tab = get().tabs.find((t) => t.id === tabId);
        if (!tab || tab.kind !== "terminal" || splitRefusal(tab.paneTree, !!tab.blocks)) return null;
        const splitId = alloc();
        const leaf = alloc();
        const paneTree = splitLeaf(tab.paneTree, tab.activeLeafId, splitId, leaf, dir, tab.cwd);
        updateWhere(tabId, () => ({ ...tab, paneTree, activeLeafId: leaf }));
        return leaf;
      },
      closeActivePane(tabId) {
        const tab = get().tabs.find((t) => t.id === tabId);
        if (tab?.kind === "terminal") removeLeafFromTab(tab, tab.activeLeafId);
      },
      closePaneByLeaf(leafId) {
        const tab = get().tabs.find((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(leafId)) as TerminalTab | undefined;
        if (tab) removeLeafFromTab(tab, leafId);
      },

      splitPaneWith(tabId, dir) {
        const s = get();
        const layout = layoutOf(s);
        const tab = s.tabs.find((t) => t.id === tabId);
        if (!tab || !findPane(layout, groupOf(tab))) return { layout, changed: false, reason: "no-tab" };
        if (paneIds(layout).length >= MAX_WORKSPACE_PANES) return { layout, changed: false, reason: "leaf-cap" };
        const from = groupOf(tab);
        const splitId = alloc();
        const paneId = alloc();
        let next = splitPane(layout, from, dir, splitId, paneId);
        next = setPaneTab(next, paneId, tabId);
        const tabs = s.tabs.map((t) => (t.id === tabId ? { ...t, groupId: paneId } : t));
        if (findPane(layout, from)?.activeTabId === tabId) {
          const rest = tabs.filter((t) => groupOf(t) === from && t.spaceId === tab.spaceId);
          next = setPaneTab(next, from, rest.at(-1)?.id ?? null);
        }
        return workspaceResult({ layout: normalise(next) ?? next, changed: true, focusPaneId: paneId, tabs });
      },
      closePaneById(paneId) {
        return workspaceResult(closePaneInternal(get(), paneId));
      },
      focusPaneDirection(direction) {
        const s = get();
        const layout = layoutOf(s);
        const target = paneInDirection(layout, currentPane(s), direction);
        if (target === null) return { layout, changed: false, reason: "no-target" };
        return workspaceResult({ layout, changed: true, focusPaneId: target });
      },
      focusPaneByPosition(index) {
        const s = get();
        const layout = layoutOf(s);
        const target = paneIds(layout)[index];
        if (target === undefined) return { layout, changed: false, reason: "no-target" };
        return workspaceResult({ layout, changed: target !== currentPane(s), focusPaneId: target });
      },
      resizePane(splitId, sizes) {
        const s = get();
        const layout = layoutOf(s);
        const next = resizeSplit(layout, splitId, sizes);
        if (next !== layout) set(withLayout(s, next));
      },
      setPaneActiveTab(paneId, tabId) {
        const s = get();
        const layout = layoutOf(s);
        if (!findPane(layout, paneId)) return;
        let tabs = s.tabs;
        if (tabId !== null)
          tabs = tabs.map((t) =>
            t.id === tabId && groupOf(t) !== paneId ? (paneId === PRIMARY_PANE ? withoutKey(t, "groupId") : { ...t, groupId: paneId }) : t,
          );
        set({ ...(tabs !== s.tabs ? { tabs } : {}), ...withLayout(s, setPaneTab(layout, paneId, tabId)) });
      },
      ensureSecondaryPane() {
        const s = get();
        const layout = layoutOf(s);
        const ids = paneIds(layout);
        if (ids.length >= 2) return ids.at(-1)!;
        const splitId = alloc();
        const paneId = alloc();
        const next = splitPane(layout, lastPane(layout), "row", splitId, paneId);
        if (next === layout) return null;
        rawSet(withLayout(s, next) as Partial<TabsModel>);
        return paneId;
      },
      closeSecondaryPane() {
        const id = secondaryPaneId(get());
        if (id !== null) get().closePaneById(id);
      },
      focusWorkspacePane(paneId) {
        const s = get();
        if (findPane(layoutOf(s), paneId) && currentPane(s) !== paneId) set(focusPatch(s, paneId));
      },
    };
  });
}

const activeTabIdOf = activeTabId;

// Waits for the pane's session, then writes the command; a failed write is tried again up to
// five times, 100 ms apart.
export const COMMAND_SETTLE_MS = 120;
export const COMMAND_RETRY_MS = 100;
export const COMMAND_RETRIES = 5;
export async function writeWhenReady(port: TerminalPort, leafId: number, command: string): Promise<boolean> {
  await port.whenReady(leafId);
  await port.sleep(COMMAND_SETTLE_MS);
  for (let attempt = 0; ; attempt++) {
    if (port.submit(leafId, command)) return true;
    if (attempt >= COMMAND_RETRIES) return false;
    await port.sleep(COMMAND_RETRY_MS);
  }
}
