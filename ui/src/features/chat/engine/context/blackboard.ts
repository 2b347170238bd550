// The per-session blackboard: notes agents of one chat share, kept in the page's core store
// (one value per session) and laid over the notes in memory whenever the session is activated.
import { create } from "zustand";

import { now } from "../../../../platform/clock";
import { native } from "../../../../platform/native/native";

export const BLACKBOARD_FILE = "torvanel-blackboard.json";

export interface BlackboardNote {
  key: string;
  title: string;
  content: string;
  category: string;
  pinned: boolean;
  updatedBy: string;
  updatedAt: number;
  createdAt: number;
}

type Notes = Record<string, BlackboardNote>;

interface BlackboardState {
  notes: Record<string, Notes>;
  writeNote(sessionId: string, key: string, title: string, content: string, updatedBy?: string, category?: string, pinned?: boolean): BlackboardNote;
  readNote(sessionId: string, key: string): BlackboardNote | undefined;
  listNotes(sessionId: string): BlackboardNote[];
  deleteNote(sessionId: string, key: string): void;
  togglePin(sessionId: string, key: string): void;
  clearSession(sessionId: string): void;
  hydrateForSession(sessionId: string): Promise<void>;
}

const storageKey = (sessionId: string) => `blackboard:${sessionId}`;

export const useBlackboardStore = create<BlackboardState>()((set, get) => {
  const put = (sessionId: string, notes: Notes) => {
    set((s) => ({ notes: { ...s.notes, [sessionId]: notes } }));
    void native.storeSet(BLACKBOARD_FILE, storageKey(sessionId), notes).catch(() => undefined);
  };
  return {
    notes: {},
    writeNote(sessionId, key, title, content, updatedBy = "Agent", category, pinned) {
      const notes = get().notes[sessionId] ?? {};
      const old = notes[key];
      const at = now();
      const note: BlackboardNote = {
        key,
        title: title || key,
        content,
        category: category ?? old?.category ?? "notes",
        pinned: pinned ?? old?.pinned ?? false,
        updatedBy,
        updatedAt: at,
        createdAt: old?.createdAt ?? at,
      };
      put(sessionId, { ...notes, [key]: note });
      return note;
    },
    readNote: (sessionId, key) => get().notes[sessionId]?.[key],
    listNotes: (sessionId) => Object.values(get().notes[sessionId] ?? {}).sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.updatedAt - a.updatedAt),
    deleteNote(sessionId, key) {
      const notes = { ...(get().notes[sessionId] ?? {}) };
      delete notes[key];
      put(sessionId, notes);
    },
    togglePin(sessionId, key) {
      const note = get().notes[sessionId]?.[key];
      if (note) put(sessionId, { ...get().notes[sessionId], [key]: { ...note, pinned: !note.pinned, updatedAt: now() } });
    },
    clearSession(sessionId) {
      put(sessionId, {});
    },
    async hydrateForSession(sessionId) {
      let stored: unknown = null;
      try {
        stored = await native.storeGet(BLACKBOARD_FILE, storageKey(sessionId));
      } catch {
        return;
      }
      if (!stored || typeof stored !== "object") return;
      set((s) => ({ notes: { ...s.notes, [sessionId]: { ...(s.notes[sessionId] ?? {}), ...(stored as Notes) } } }));
    },
  };
});
