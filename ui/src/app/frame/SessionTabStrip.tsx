// The title bar's strip of open chats: pinned bots' chips first, then the open sessions with
// their status dots. A tab renames inline on double-click, closes on its button or the middle
// button, reorders by dragging, and offers the same through its context menu.
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useStore } from "zustand";

import { avatarOf, BotAvatar, useBotsStore, type Bot } from "../../features/bots";
import {
  isGlobalSession,
  pinnedBots,
  SeenDots,
  statusDot,
  stripSessions,
  useAskUserStore,
  useChatStore,
  usePendingApprovalsStore,
  type SessionRecord,
  type StatusDot,
} from "../../features/chat";
import { useDragReorder } from "../../kit/controls/dragReorder";
import { markHiddenEnds, onStripPanStart } from "../../kit/controls/scrollStrip";
import { FloatingLayer } from "../../kit/controls/FloatingLayer";
import { TypewriterTitle } from "../../kit/controls/TypewriterTitle";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { dispatch } from "../../workspace/actions/windowActions";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import "./sessionStrip.css";

const showChat = () => void dispatch({ kind: "open-agentic" });

export const CONFIRM_CLOSE_RUNNING = "This chat has an active agent run. Close tab anyway?";

export function closeSession(id: string): void {
  const chat = useChatStore.getState();
  const status = chat.sessionAgentMeta[id]?.status;
  if ((status === "streaming" || status === "thinking") && usePreferencesStore.getState().confirmCloseActiveTab && !window.confirm(CONFIRM_CLOSE_RUNNING))
    return;
  chat.closeSessionTab(id);
}

export function selectSession(s: SessionRecord): void {
  const chat = useChatStore.getState();
  if (isGlobalSession(s)) chat.switchGlobalChat(s.id);
  else {
    const spaces = useSpacesStore.getState();
    if (s.spaceId && s.spaceId !== spaces.activeId && spaces.spaces.some((x) => x.id === s.spaceId)) spaces.setActive(s.spaceId);
    chat.switchSession(s.id);
  }
  showChat();
}

// Every session's dot from the run state, the pending questions and permission requests.
function useDots(): (s: SessionRecord) => StatusDot | null {
  const meta = useStore(useChatStore, (s) => s.sessionAgentMeta);
  const ledgers = useStore(useChatStore, (s) => s.ledgers);
  const questions = useStore(useAskUserStore, (s) => s.pending);
  const approvals = useStore(usePendingApprovalsStore, (s) => s.pending);
  return (s) => {
    const m = meta[s.id];
    return statusDot({
      status: m?.status,
      error: m?.error,
      approvalsPending: m?.approvalsPending,
      lastCompletedAt: m?.lastCompletedAt,
      questionPending: Object.values(questions).some((q) => q.sessionId === s.id),
      permissionPending: Object.values(approvals).some((q) => q.sessionId === s.id),
      ledgerRuns: ledgers[s.id]?.length ?? 0,
      title: s.title ?? "",
      global: isGlobalSession(s),
    });
  };
}

function Dot({ dot, shown }: { dot: StatusDot | null; shown: boolean }) {
  if (!dot || !shown) return null;
  return <span className={`tv-status-dot ${dot.state}`} title={dot.title} aria-label={dot.title} data-status-dot={dot.state} />;
}

export function SessionTabStrip({ compact }: { compact: boolean }) {
  const openIds = useStore(useChatStore, (s) => s.openSessionIds);
  const sessions = useStore(useChatStore, (s) => s.sessions);
  const activeId = useStore(useChatStore, (s) => s.activeSessionId);
  const bots = useStore(useBotsStore, (s) => s.bots);
  const dotOf = useDots();
  const seen = useRef(new SeenDots());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const shownTabs = stripSessions(openIds, sessions, bots);
  // Only ordinary sessions move, so gaps count over them alone, as the store's reorder does.
  const drag = useDragReorder((id, _from, gap) => useChatStore.getState().reorderSessionTabsByGap(id, gap));
  let ordinaryIndex = 0;
  const active = useRef<HTMLDivElement | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const bindScroller = useCallback((el: HTMLDivElement | null) => {
    scroller.current = el;
    return markHiddenEnds(el);
  }, []);
  // The active tab kept in view with an 8 px margin; only the strip scrolls, never the page.
  useEffect(() => {
    const box = scroller.current;
    const tab = active.current;
    if (!box || !tab) return;
    const b = box.getBoundingClientRect();
    const t = tab.getBoundingClientRect();
    if (t.left < b.left + 8) box.scrollLeft -= b.left + 8 - t.left;
    else if (t.right > b.right - 8) box.scrollLeft += t.right - (b.right - 8);
  }, [activeId]);

  const pill = useActivePill(drag.strip, active, [activeId, shownTabs.length, renaming]);

  const indicator = (i: number) => drag.state && drag.state.gap === i && <span className="tv-strip-drop" data-drop-indicator={i} aria-hidden />;
  const menuSession = menu ? sessions.find((s) => s.id === menu.id) : undefined;

  return (
    <div
      className={`tv-session-strip tv-scroll-strip${compact ? " compact" : ""}`}
      data-session-strip
      data-no-drag
      ref={bindScroller}
      onPointerDown={onStripPanStart}
      onWheel={(e) => {
        const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
        e.currentTarget.scrollLeft += d;
      }}
    >
      {pinnedBots(bots).map((b) => (
        <BotTab key={b.id} bot={b} sessions={sessions} activeId={activeId} dotOf={dotOf} seen={seen.current} />
      ))}
      <div className="tv-session-tabs" ref={drag.strip} role="tablist" aria-label="Open chats">
        {pill && (
          <span
            className="tv-session-pill"
            data-session-pill
            style={{ left: pill.left, top: pill.top, width: pill.width, height: pill.height, transition: pill.animate ? undefined : "none" }}
            aria-hidden
          />
        )}
        {shownTabs.map((s) => {
          const global = isGlobalSession(s);
          const isActive = s.id === activeId;
          const dot = dotOf(s);
          const gap = global ? -1 : ordinaryIndex++;
          return (
            <Fragment key={s.id}>
              {indicator(gap)}
              <div
                ref={isActive ? active : undefined}
                role="tab"
                aria-selected={isActive}
                data-state-look="own"
                className={`tv-session-tab${isActive ? " active" : ""}`}
                data-session-tab={s.id}
                data-reorder-id={global ? undefined : s.id}
                onPointerDown={global ? undefined : drag.onPointerDown(s.id)}
                onClick={drag.onClick(() => selectSession(s))}
                onDoubleClick={() => !global && setRenaming(s.id)}
                onMouseDown={(e) => e.button === 1 && e.preventDefault()}
                onMouseUp={(e) => e.button === 1 && !global && closeSession(s.id)}
                onContextMenu={(e) => (e.preventDefault(), setMenu({ id: s.id, x: e.clientX, y: e.clientY }))}
              >
                <Dot dot={dot} shown={seen.current.shown(s.id, dot, isActive)} />
                {renaming === s.id ? (
                  <RenameField session={s} onDone={() => setRenaming(null)} />
                ) : (
                  <span className="tv-session-title">
                    <TypewriterTitle text={(s.title ?? "").trim() || "Ask Torvanel"} streamKey={s.aiTitledAt} />
                  </span>
                )}
                {!global && (
                  <button
                    className="tv-session-close"
                    aria-label={`Close ${(s.title ?? "").trim() || "Ask Torvanel"}`}
                    data-reorder-skip
                    onClick={(e) => (e.stopPropagation(), closeSession(s.id))}
                  >
                    ×
                  </button>
                )}
              </div>
            </Fragment>
          );
        })}
        {indicator(ordinaryIndex)}
      </div>
      {menu && menuSession && (
        <FloatingLayer kind="menu" at={{ x: menu.x, y: menu.y }} onDismiss={() => setMenu(null)} className="tv-session-menu" role="menu">
          <button role="menuitem" onClick={() => (setMenu(null), selectSession(menuSession))}>
            Switch to Session
          </button>
          {!isGlobalSession(menuSession) && (
            <>
              <button role="menuitem" onClick={() => (setMenu(null), setRenaming(menuSession.id))}>
                Rename…
              </button>
              <hr />
              <button role="menuitem" onClick={() => (setMenu(null), closeSession(menuSession.id))}>
                Close Tab
              </button>
              <button role="menuitem" onClick={() => (setMenu(null), useChatStore.getState().deleteSession(menuSession.id))}>
                Delete Session
              </button>
            </>
          )}
        </FloatingLayer>
      )}
    </div>
  );
}

// The highlight under the active tab: measured on layout and whenever the strip resizes; it
// glides to a new tab (CSS, 200 ms), but its first placement is not animated.
function useActivePill(strip: RefObject<HTMLElement | null>, active: RefObject<HTMLElement | null>, deps: unknown[]) {
  const [pill, setPill] = useState<{ left: number; top: number; width: number; height: number; animate: boolean } | null>(null);
  useLayoutEffect(() => {
    const box = strip.current;
    if (!box) return;
    const place = () => {
      const tab = active.current;
      if (!tab || !box.contains(tab)) return setPill(null);
      const at = { left: tab.offsetLeft, top: tab.offsetTop, width: tab.offsetWidth, height: tab.offsetHeight };
      setPill((p) => (p && p.left === at.left && p.top === at.top && p.width === at.width && p.height === at.height ? p : { ...at, animate: p !== null }));
    };
    place();
    const observer = new ResizeObserver(place);
    observer.observe(box);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return pill;
}

function RenameField({ session, onDone }: { session: SessionRecord; onDone(): void }) {
  const done = useRef(false);
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    const title = text?.trim();
    if (title) useChatStore.getState().renameSession(session.id, title);
    onDone();
  };
  return (
    <input
      className="tv-session-rename"
      aria-label="Chat title"
      autoFocus
      defaultValue={session.title ?? ""}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(e.currentTarget.value);
        if (e.key === "Escape") finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

function BotTab({
  bot,
  sessions,
  activeId,
  dotOf,
  seen,
}: {
  bot: Bot;
  sessions: SessionRecord[];
  activeId: string | null;
  dotOf: (s: SessionRecord) => StatusDot | null;
  seen: SeenDots;
}) {
  const thread = sessions.find((s) => s.botId === bot.id && !s.archived && !s.isSideThread);
  const activeSession = sessions.find((s) => s.id === activeId);
  const isActive = activeSession?.botId === bot.id || (!!thread && thread.id === activeId);
  const dot = thread ? dotOf(thread) : null;
  return (
    <button
      className={`tv-session-tab tv-bot-tab${isActive ? " active" : ""}`}
      data-bot-tab={bot.id}
      aria-pressed={isActive}
      onClick={() => (useChatStore.getState().openBotThread(bot.id, bot.name), showChat())}
    >
      <BotAvatar size={18} {...avatarOf(bot)} />
      {bot.name}
      {thread && <Dot dot={dot} shown={seen.shown(thread.id, dot, isActive)} />}
    </button>
  );
}
