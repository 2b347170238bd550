// The workspace surface's pure rules: the side pane's bounds for the tab it shows, the width
// it is shown at, which tabs the pane lists, and what follows closing a side tab or switching
// chat sessions.
import type { Tab } from "../../workspace/tabs/types";
import { activeSideTab, SIDE_PANE_MAX, type SidePaneState } from "../../workspace/layout/sidePaneStore";
import { isRightView, type RightView } from "../../workspace/layout/agenticLayout";
import { CHAT_COLUMN_MIN } from "../../features/chat/sessions/listFold";

// The side pane yields before the chat goes below the width its composer needs whole; the chat
// tab's own list folds first (see chatListFolds), so this is the chat column itself.
export const CHAT_MIN = CHAT_COLUMN_MIN;
// The columns open, close and resize over 160 ms on this curve.
export const ANIMATION_MS = 160;
export const EASE = "cubic-bezier(0.16, 1, 0.3, 1)";
export const PANE_GAP = 4;

type TabLike = Pick<Tab, "kind"> & { view?: unknown };

export function sidePaneBounds(tab: TabLike | null | undefined): { min: number; max: number } {
  if (!tab) return { min: 280, max: SIDE_PANE_MAX };
  if (tab.kind === "preview") return { min: 420, max: SIDE_PANE_MAX };
  if (tab.kind === "new") return { min: 280, max: 900 };
  if (tab.kind === "panel") {
    if (tab.view === "source-control") return { min: 280, max: 540 };
    if (tab.view === "processes" || tab.view === "search" || tab.view === "artifacts" || tab.view === "side-thread") return { min: 280, max: 900 };
  }
  return { min: 280, max: SIDE_PANE_MAX };
}

// The shown width: half the row unless the user set one, kept between the tab's bounds and
// what the row leaves beside the chat's minimum; never below the tab's minimum.
export function shownSidePaneWidth(input: {
  rowWidth: number | null;
  windowWidth: number;
  // The left column's shown width (0 while it is collapsed).
  sidebarWidth: number;
  state: Pick<SidePaneState, "width" | "customWidth">;
  min: number;
  max: number;
}): number {
  const container = input.rowWidth ?? input.windowWidth - input.sidebarWidth;
  const available = container - CHAT_MIN;
  const desired = input.state.customWidth ? input.state.width : Math.round(container * 0.5);
  return Math.round(Math.min(Math.max(input.min, Math.min(input.max, available)), Math.max(input.min, desired)));
}

// The largest width a drag may ask for.
export const dragAvailable = (windowWidth: number, sidebarWidth: number, min: number) => Math.max(min, windowWidth - sidebarWidth - CHAT_MIN);

const HIDDEN_KINDS = new Set(["agentic", "settings"]);
export const showsInSidePane = (tab: TabLike) => !HIDDEN_KINDS.has(tab.kind);

// The pane's tabs: those of its state that exist and may show there.
export function sidePaneTabs<T extends TabLike & { id: number }>(state: SidePaneState, tabs: readonly T[]): T[] {
  const byId = new Map(tabs.map((t) => [t.id, t]));
  return state.tabs.map((id) => byId.get(id)).filter((t): t is T => !!t && showsInSidePane(t));
}

// After closing a side tab: the agentic tab comes back when that was the last one and no
// session tab shows this conversation.
export function afterSideTabClosed(
  remaining: SidePaneState,
  tabs: ReadonlyArray<TabLike & { conversationId?: unknown }>,
  sessionId: string,
): "activate-agentic" | "stay" {
  if (remaining.tabs.length > 0) return "stay";
  return tabs.some((t) => t.kind === "session" && t.conversationId === sessionId) ? "stay" : "activate-agentic";
}

// The right view the open side pane shows: its active tab's view when that is a panel tab with
// a layout view, else none.
export const shownRightView = (open: boolean, tab: TabLike | null): RightView | null =>
  open && tab?.kind === "panel" && isRightView(tab.view) ? tab.view : null;

// Switching to a session: its open pane's active side tab, else the agentic tab.
export function onSessionSwitch(state: SidePaneState): { activate: number } | "agentic" {
  const tab = state.open ? activeSideTab(state) : null;
  return tab === null ? "agentic" : { activate: tab };
}

// Whether the chat's side pane takes the workspace's active tab: a tab the user moved to within
// the same chat, or one that became active while no chat was there to take it (the first start's
// welcome tab may open while the chats still load) and that no chat's pane holds.
export function paneTakesActiveTab(input: {
  before: { sessionId: string | null; activeWs: number | null };
  sessionId: string | null;
  tab: TabLike & { id: number };
  panes: Readonly<Record<string, SidePaneState>>;
}): boolean {
  const { before, sessionId, tab } = input;
  if (!sessionId || !showsInSidePane(tab)) return false;
  if (before.sessionId === sessionId && before.activeWs !== tab.id) return true;
  return !Object.values(input.panes).some((pane) => pane.tabs.includes(tab.id));
}

// The database workspace id: the space's root with every character outside letters, digits,
// `_` and `-` replaced.
export const workspaceDbId = (root: string) => root.replace(/[^A-Za-z0-9_-]/g, "_");

// The layers behind the chat for the atmosphere preference: none when off; otherwise the
// static backdrop (shown until the chat has messages) and the animated canvas's wave and
// dither strengths, which drop once the chat has messages so text stays readable.
export function backgroundLayers(intensity: string, hasMessages: boolean): { backdropShown: boolean; wave: number; dither: number } | null {
  if (intensity === "off") return null;
  const subtle = intensity === "subtle";
  if (hasMessages) return { backdropShown: false, wave: 0, dither: subtle ? 0.15 : 0.35 };
  return { backdropShown: true, wave: subtle ? 0.35 : 1, dither: subtle ? 0.4 : 1 };
}
