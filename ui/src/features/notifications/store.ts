// The bell's list as a store, written to local storage after every change.
import { create } from "zustand";

import { now } from "../../platform/clock";
import { LOCAL_KEYS, readLocal, removeLocal, writeLocal } from "../../platform/localState";
import { pushNotice, readNotices, type NewNotice, type Notice } from "./list";

function loaded(): Notice[] {
  try {
    return readNotices(JSON.parse(readLocal(LOCAL_KEYS.notifications) ?? "[]"), now());
  } catch {
    return [];
  }
}

interface NotificationsState {
  list: Notice[];
  push(n: NewNotice): Notice;
  resolve(ref: string): void;
  markRead(id: string): void;
  markAllRead(): void;
  dismiss(id: string): void;
  clear(): void;
  reload(): void;
}

export const useNotificationsStore = create<NotificationsState>()((set, get) => {
  const store = (list: Notice[]) => {
    set({ list });
    try {
      writeLocal(LOCAL_KEYS.notifications, JSON.stringify(list));
    } catch {
      // A full or missing storage only costs the list its next reload.
    }
  };
  return {
    list: loaded(),
    push(n) {
      const { list, entry } = pushNotice(get().list, n, now());
      store(list);
      return entry;
    },
    resolve(ref) {
      const kept = get().list.filter((n) => !(n.ref === ref && (n.kind === "question" || n.kind === "permission")));
      if (kept.length !== get().list.length) store(kept);
    },
    markRead(id) {
      if (get().list.some((n) => n.id === id && !n.read)) store(get().list.map((n) => (n.id === id ? { ...n, read: true } : n)));
    },
    markAllRead() {
      if (get().list.some((n) => !n.read)) store(get().list.map((n) => (n.read ? n : { ...n, read: true })));
    },
    dismiss(id) {
      if (get().list.some((n) => n.id === id)) store(get().list.filter((n) => n.id !== id));
    },
    clear() {
      set({ list: [] });
      removeLocal(LOCAL_KEYS.notifications);
    },
    reload: () => set({ list: loaded() }),
  };
});
