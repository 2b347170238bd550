// The title bar's bell: the unread count, and a popover listing the entries; an entry opens its
// chat, closing the popover marks everything read.
import { useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { Icon } from "../../kit/icons";
import { now } from "../../platform/clock";
import { counters } from "./list";
import { useNotificationsStore } from "./store";
import "./notifications.css";

export function noticeAge(at: number, current: number): string {
  const minutes = Math.floor((current - at) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  return hours < 24 ? `${hours}h ago` : `${Math.floor(hours / 24)}d ago`;
}

export function NotificationBell({ onOpenChat, onOpenSettings }: { onOpenChat(sessionId: string): void; onOpenSettings(): void }) {
  const list = useStore(useNotificationsStore, (s) => s.list);
  const [open, setOpen] = useState(false);
  const { badge, needsYou, unread } = counters(list);
  const change = (next: boolean) => {
    setOpen(next);
    if (!next) useNotificationsStore.getState().markAllRead();
  };
  return (
    <Popover open={open} onOpenChange={change}>
      <PopoverTrigger asChild>
        <button
          type="button"
          className="titlebar-icon tv-bell"
          data-slot="notifications"
          aria-label={unread ? `Torvanel notifications, ${unread} unread` : "Torvanel notifications"}
          title={open ? undefined : "Notifications"}
        >
          <Icon name="bell" />
          {badge > 0 && <span className="tv-bell-dot" data-bell-dot />}
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" className="tv-bell-popover" data-bell-popover>
        <header>
          <strong>Notifications</strong>
          {needsYou > 0 && <span className="tv-bell-chip">{needsYou} waiting on you</span>}
          <span className="tv-spacer" />
          <button aria-label="Notification settings" title="Notification settings" onClick={() => (change(false), onOpenSettings())}>
            <Icon name="tool" />
          </button>
          {list.length > 0 && <button onClick={() => useNotificationsStore.getState().clear()}>Clear all</button>}
        </header>
        {list.length === 0 ? (
          <div className="tv-bell-empty">
            <strong>Nothing needs you</strong>
            <p className="tv-muted">Finished turns, questions, and permission requests land here while you work elsewhere.</p>
          </div>
        ) : (
          list.map((n) => (
            <div
              key={n.id}
              role="button"
              tabIndex={0}
              className={`tv-bell-entry ${n.kind}`}
              data-notice={n.id}
              data-kind={n.kind}
              onClick={() => {
                useNotificationsStore.getState().markRead(n.id);
                change(false);
                onOpenChat(n.sessionId);
              }}
            >
              <span className="tv-bell-title">
                {n.title}
                {!n.read && <span className="tv-bell-unread" />}
              </span>
              {n.body && <span className="tv-bell-body">{n.body}</span>}
              <span className="tv-muted">
                {n.chatTitle} · {noticeAge(n.at, now())}
              </span>
              <span className="tv-bell-action">{n.action}</span>
              <button
                className="tv-bell-dismiss"
                aria-label="Dismiss notification"
                onClick={(e) => (e.stopPropagation(), useNotificationsStore.getState().dismiss(n.id))}
              >
                ×
              </button>
            </div>
          ))
        )}
      </PopoverContent>
    </Popover>
  );
}
