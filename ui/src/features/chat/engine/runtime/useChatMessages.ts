// A view's reading of one chat session's messages and status.
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import { useChatStore } from "../store";
import type { PageMessage } from "../store/types";
import { getOrCreateChat } from "./index";

// The view shows the chat registered for its session and makes one only when none is there:
// mounting a view never replaces a live chat another owner registered (its bridge would then
// answer a chat nobody reads). No session reads as an empty, ready chat, so a view keeps its
// place in the tree whether or not a session is open.
const NO_MESSAGES: PageMessage[] = [];
const noSubscription = () => () => {};

function useSessionChat(sessionId: string | null) {
  const registered = useStore(useChatStore, (s) => (sessionId === null ? undefined : s.getChat(sessionId)));
  const chat = useMemo(() => (sessionId === null ? null : (registered ?? getOrCreateChat(sessionId))), [registered, sessionId]);
  const subscribe = useCallback((fn: () => void) => (!chat ? noSubscription() : chat.subscribe ? chat.subscribe(fn) : useChatStore.subscribe(fn)), [chat]);
  return { chat, subscribe };
}

export function useChatMessages(sessionId: string | null): { messages: PageMessage[]; status: string } {
  const { chat, subscribe } = useSessionChat(sessionId);
  const messages = useSyncExternalStore(subscribe, () => chat?.messages ?? NO_MESSAGES);
  const status = useSyncExternalStore(subscribe, () => chat?.status ?? "ready");
  return { messages, status };
}

// One value read from the session's messages: the view renders again only when it changes,
// not for every streamed piece (`select` answers a primitive or a stable value).
export function useChatSelector<T>(sessionId: string, select: (messages: PageMessage[]) => T): T {
  const { chat, subscribe } = useSessionChat(sessionId);
  return useSyncExternalStore(subscribe, () => select(chat?.messages ?? NO_MESSAGES));
}
