// A view's reading of one chat session's messages and status.
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import { useChatStore } from "../store";
import type { PageMessage } from "../store/types";
import { getOrCreateChat } from "./index";

// The view shows the chat registered for its session and makes one only when none is there:
// mounting a view never replaces a live chat another owner registered (its bridge would then
// answer a chat nobody reads).
function useSessionChat(sessionId: string) {
  const registered = useStore(useChatStore, (s) => s.getChat(sessionId));
  const chat = useMemo(() => registered ?? getOrCreateChat(sessionId), [registered, sessionId]);
  const subscribe = useCallback((fn: () => void) => (chat.subscribe ? chat.subscribe(fn) : useChatStore.subscribe(fn)), [chat]);
  return { chat, subscribe };
}

export function useChatMessages(sessionId: string): { messages: PageMessage[]; status: string } {
  const { chat, subscribe } = useSessionChat(sessionId);
  const messages = useSyncExternalStore(subscribe, () => chat.messages);
  const status = useSyncExternalStore(subscribe, () => chat.status);
  return { messages, status };
}

// One value read from the session's messages: the view renders again only when it changes,
// not for every streamed piece (`select` answers a primitive or a stable value).
export function useChatSelector<T>(sessionId: string, select: (messages: PageMessage[]) => T): T {
  const { chat, subscribe } = useSessionChat(sessionId);
  return useSyncExternalStore(subscribe, () => select(chat.messages));
}
