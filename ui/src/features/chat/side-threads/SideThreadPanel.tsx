// The side pane's side-thread panel: the chat column of the thread the main chat shows there,
// under the switcher of the main chat's side threads.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../../kit/controls/primitives";
import { Icon } from "../../../kit/icons";
import { useChatStore } from "../engine/store";
import { ChatColumn } from "../transcript/ChatColumn";
import { parentKeyOf, SIDE_THREAD_TITLE, sideThreadsOf } from "./rules";
import { deleteSideThread, newSideThread, shownThreadFor, SIDE_THREAD_SELECT_EVENT, useShownThreads } from "./threads";
import "./sideThreads.css";

export function ThreadSwitcher({ parentId, currentId }: { parentId: string | null; currentId: string }) {
  const sessions = useStore(useChatStore, (s) => s.sessions);
  const [open, setOpen] = useState(false);
  // Always offered, also over one thread or a read-only record shown in the pane: it is the
  // only way to another thread or a new one.
  const threads = sideThreadsOf(sessions, parentKeyOf(parentId));
  const current = sessions.find((t) => t.id === currentId);
  const choose = (run: () => void) => (setOpen(false), run());
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button className="tv-side-thread-switcher" data-side-thread-switcher>
          {current?.title || SIDE_THREAD_TITLE}
          <Icon name="chevron-down" />
        </button>
      </PopoverTrigger>
      <PopoverContent align="start" className="tv-side-thread-menu" data-side-thread-menu>
        <h3>Side threads</h3>
        {threads.map((t) => (
          <div key={t.id} className="tv-side-thread-row" data-side-thread-item={t.id} aria-current={t.id === currentId || undefined}>
            <button onClick={() => choose(() => useShownThreads.getState().show(parentKeyOf(parentId), t.id))}>
              {t.id === currentId ? <Icon name="check" /> : <span className="tv-side-thread-mark" />}
              {t.title || SIDE_THREAD_TITLE}
            </button>
            <button aria-label="Delete side thread" title="Delete side thread" onClick={() => deleteSideThread(parentId, t.id)}>
              <Icon name="trash" />
            </button>
          </div>
        ))}
        <hr />
        <button data-new-side-thread onClick={() => choose(() => newSideThread(parentId))}>
          <Icon name="plus" /> New side thread
        </button>
      </PopoverContent>
    </Popover>
  );
}

export function SideThreadPanel() {
  const parentId = useStore(useChatStore, (s) => s.activeSessionId);
  const key = parentKeyOf(parentId);
  const remembered = useStore(useShownThreads, (s) => s.shown[key]);
  const session = useStore(useChatStore, (s) => (remembered ? s.sessions.find((x) => x.id === remembered) : undefined));

  // A parent without a thread (or whose thread was deleted elsewhere) gets a new one.
  useEffect(() => {
    if (!session) shownThreadFor(parentId);
  }, [session, parentId]);

  useEffect(() => {
    const onSelect = (e: Event) => {
      const detail = (e as CustomEvent<{ parentKey?: string; sessionId?: string }>).detail;
      if (detail?.parentKey && detail.sessionId) useShownThreads.getState().show(detail.parentKey, detail.sessionId);
    };
    window.addEventListener(SIDE_THREAD_SELECT_EVENT, onSelect);
    return () => window.removeEventListener(SIDE_THREAD_SELECT_EVENT, onSelect);
  }, []);

  const shownId = session?.id ?? null;
  useEffect(() => {
    if (!shownId) return;
    useChatStore.getState().setSideThreadSession(shownId);
    return () => useChatStore.getState().setSideThreadSession(null);
  }, [shownId]);

  if (!session) return null;
  return (
    <div className="tv-side-thread" data-side-thread={session.id} data-read-only={session.readOnly || undefined}>
      <div className="tv-side-thread-head">
        <ThreadSwitcher parentId={parentId} currentId={session.id} />
      </div>
      <ChatColumn key={session.id} sessionId={session.id} readOnly={!!session.readOnly} />
    </div>
  );
}
