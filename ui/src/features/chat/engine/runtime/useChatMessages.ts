// A view's reading of one chat session's messages and status.
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import { useChatStore } from "../store";
import type { PageMessage } from "../store/types";
import { getOrCreateChat } from "./index";

// The view shows the chat registered for its session and makes one only when none is there:
// mounting a view never replaces a live chat another owner registered (its bridge would then
// answer a chat nobody reads).
export function useChatMessages(sessionId: string): { messages: PageMessage[]; status: string } {
  const registered = useStore(useChatStore, (s) => s.getChat(sessionId));
  const chat = useMemo(() => registered ?? getOrCreateChat(sessionId), [registered, sessionId]);
  const subscribe = useCallback((fn: () => void) => (chat.subscribe ? chat.subscribe(fn) : useChatStore.subscribe(fn)), [chat]);
  const messages = useSyncExternalStore(subscribe, () => chat.messages);
  const status = useSyncExternalStore(subscribe, () => chat.status);
  return { messages, status };
}
