// The agent's todo list per chat, kept in the core store's todos file; and whether the task
// panel of each chat is unfolded (local storage, unfolded by default).
import { create } from "zustand";

import { storeGet, storeSet } from "../../../../platform/native/coreStore";
import { LOCAL_KEYS, LOGICAL_FILES, readLocalJson, writeLocalJson } from "../../../../platform/localState";

export type TodoStatus = "pending" | "in_progress" | "backlog" | "completed" | "failed" | "cancelled";
export interface TodoItem {
  status: TodoStatus;
  [field: string]: unknown;
}

export interface TodosStore {
  bySession: Record<string, TodoItem[]>;
  hydrated: ReadonlySet<string>;
  expandedBySession: Record<string, boolean>;
  hydrate(sessionId: string): Promise<void>;
  setTodos(sessionId: string, todos: TodoItem[]): Promise<void>;
  setExpanded(sessionId: string | null | undefined, expanded: boolean): void;
  toggleExpanded(sessionId: string): void;
  isExpanded(sessionId: string): boolean;
  clearSession(sessionId: string): Promise<void>;
}

const todoKey = (sessionId: string) => `todos:${sessionId}`;

export const useTodosStore = create<TodosStore>()((set, get) => {
  const storeExpanded = (map: Record<string, boolean>) => {
    set({ expandedBySession: map });
    writeLocalJson(LOCAL_KEYS.todosExpanded, map);
  };
  return {
    bySession: {},
    hydrated: new Set(),
    expandedBySession: readLocalJson<Record<string, boolean>>(LOCAL_KEYS.todosExpanded, {}),
    async hydrate(sessionId) {
      if (get().hydrated.has(sessionId)) return;
      set({ hydrated: new Set([...get().hydrated, sessionId]) });
      const stored = await storeGet<TodoItem[]>(LOGICAL_FILES.todos, todoKey(sessionId));
      // A list set while the load was out is newer than the stored one.
      if (Array.isArray(stored) && !(sessionId in get().bySession)) set({ bySession: { ...get().bySession, [sessionId]: stored } });
    },
    async setTodos(sessionId, todos) {
      set({ bySession: { ...get().bySession, [sessionId]: todos } });
      await storeSet(LOGICAL_FILES.todos, todoKey(sessionId), todos);
    },
    setExpanded(sessionId, expanded) {
      if (!sessionId) return;
      storeExpanded({ ...get().expandedBySession, [sessionId]: expanded });
    },
    toggleExpanded(sessionId) {
      get().setExpanded(sessionId, !get().isExpanded(sessionId));
    },
    isExpanded(sessionId) {
      return get().expandedBySession[sessionId] ?? true;
    },
    async clearSession(sessionId) {
      const bySession = { ...get().bySession };
      delete bySession[sessionId];
      const hydrated = new Set(get().hydrated);
      hydrated.delete(sessionId);
      const expanded = { ...get().expandedBySession };
      delete expanded[sessionId];
      set({ bySession, hydrated });
      storeExpanded(expanded);
      await storeSet(LOGICAL_FILES.todos, todoKey(sessionId), null);
    },
  };
});
