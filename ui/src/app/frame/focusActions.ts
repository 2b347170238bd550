// Shortcuts that move the user's attention: to the chat waiting on an answer or a permission,
// into the file explorer and back, the chat session's secondary pane, and zen mode.
import { useAskUserStore, useChatStore, usePendingApprovalsStore } from "../../features/chat";
import { useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import type { TabsStore } from "../../workspace/tabs/tabsModel";

// The oldest question, else the oldest permission request, of a chat that still exists.
export function attentionSession(
  questions: readonly { sessionId: string }[],
  approvals: readonly { sessionId: string }[],
  known: (id: string) => boolean,
): string | null {
  return [...questions, ...approvals].find((p) => known(p.sessionId))?.sessionId ?? null;
}

export function focusAttention(tabs: TabsStore): boolean {
  const chat = useChatStore.getState();
  const id = attentionSession(Object.values(useAskUserStore.getState().pending), Object.values(usePendingApprovalsStore.getState().pending), (x) =>
    chat.sessions.some((s) => s.id === x),
  );
  if (!id) return false;
  const session = chat.sessions.find((s) => s.id === id)!;
  const spaces = useSpacesStore.getState();
  if (session.spaceId && session.spaceId !== spaces.activeId && spaces.spaces.some((s) => s.id === session.spaceId)) spaces.setActive(session.spaceId);
  chat.switchSession(id);
  tabs.getState().openAgenticTab();
  chat.focusInput();
  return true;
}

// The chat session's secondary pane: shown when it holds tabs, else a new preview tab opens
// (and with it the pane).
export function openSecondary(tabs: TabsStore): void {
  const session = useChatStore.getState().activeSessionId;
  const pane = session ? useSidePaneStore.getState().get(session) : null;
  if (session && pane && pane.tabs.length > 0) useSidePaneStore.getState().setOpen(session, true);
  else tabs.getState().newPreviewTab("");
}

// Its counterpart: the chat session's open side pane folds away; without one, a split
// workspace pane beside the focused one closes.
export function closeSecondary(tabs: TabsStore): void {
  const session = useChatStore.getState().activeSessionId;
  if (session && useSidePaneStore.getState().get(session).open) useSidePaneStore.getState().setOpen(session, false);
  else tabs.getState().closeSecondaryPane();
}

let focusBefore: HTMLElement | null = null;
// Hidden tab views stay mounted, so the explorer that counts is the one drawn.
const shownExplorer = () =>
  Array.from(document.querySelectorAll<HTMLElement>("[data-file-explorer]")).find(
    (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden",
  ) ?? null;

// Into the explorer (opening it when it is not shown) and, pressed again there, back to
// where the focus was.
export function toggleExplorerFocus(tabs: TabsStore): void {
  const active = document.activeElement as HTMLElement | null;
  const explorer = shownExplorer;
  if (active && explorer()?.contains(active)) {
    const back = focusBefore;
    focusBefore = null;
    if (back && back.isConnected) back.focus();
    else active.blur();
    return;
  }
  focusBefore = active && active !== document.body ? active : null;
  if (!explorer()) tabs.getState().openPanelTab("files");
  requestAnimationFrame(() => {
    const el = explorer();
    const target = el?.querySelector<HTMLElement>("[tabindex], button, input") ?? el;
    if (target) {
      if (!target.hasAttribute("tabindex") && target === el) target.tabIndex = -1;
      target.focus();
    }
  });
}

// Zen mode folds the sidebar and the chat's side pane away; leaving it brings back what was shown.
export function createZenMode(sidebar: { get(): boolean; set(open: boolean): void }) {
  let saved: { sidebar: boolean; session: string | null; pane: boolean } | null = null;
  return () => {
    const session = useChatStore.getState().activeSessionId;
    const panes = useSidePaneStore.getState();
    if (!saved) {
      saved = { sidebar: sidebar.get(), session, pane: session ? panes.get(session).open : false };
      sidebar.set(false);
      if (session) panes.setOpen(session, false);
      return;
    }
    const back = saved;
    saved = null;
    sidebar.set(back.sidebar);
    if (back.session && back.pane) panes.setOpen(back.session, true);
  };
}
