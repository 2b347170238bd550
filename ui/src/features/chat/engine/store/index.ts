// `useChatStore`: one store built from the slices of its owners (sessions, models and keys).
// `createChatStore` makes an independent one with its own live-chat registry (a second
// window in tests).
import { create, type StoreApi, type UseBoundStore } from "zustand";

import { LiveChatRegistry } from "./liveChats";
import { createModelsSlice, type ModelsSlice } from "./models";
import { createRunSlice, forgetRunState, type RunSlice } from "./run";
import { useTodosStore } from "./todos";
import { createSessionsSlice, type SessionHooks, type SessionsSlice } from "./sessions";

export type ChatStore = SessionsSlice & ModelsSlice & RunSlice;

export interface ChatStoreHandle {
  store: UseBoundStore<StoreApi<ChatStore>>;
  registry: LiveChatRegistry;
  hooks: SessionHooks;
}

export function createChatStore(): ChatStoreHandle {
  const registry = new LiveChatRegistry();
  const hooks: SessionHooks = { activated: [], deleted: [] };
  const sessions = createSessionsSlice(registry, hooks);
  const run = createRunSlice();
  const store = create<ChatStore>()((...a) => ({ ...sessions(...a), ...createModelsSlice(...a), ...run(...a) }));
  hooks.deleted.push((id) => forgetRunState(store, id));
  return { store, registry, hooks };
}

const main = createChatStore();
export const useChatStore = main.store;
export const chatRegistry = main.registry;
// Other parts of the chat engine (run state, blackboard, todos, ledger) hook in here.
export const sessionHooks = main.hooks;
sessionHooks.deleted.push((id) => void useTodosStore.getState().clearSession(id));

export * from "./types";
export { deriveTitle, titleFromText } from "./titles";
