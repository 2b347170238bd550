// A workspace tab of kind `session`: the chat column of its conversation. A conversation the
// chat store has no record of gets one, titled "Side chat", in the tab's space.
import { useEffect } from "react";
import { useStore } from "zustand";

import { useChatStore } from "../engine/store";
import { now } from "../../../platform/clock";
import { ChatColumn } from "./ChatColumn";

export const SIDE_CHAT_TITLE = "Side chat";

export function ensureSideChatRecord(conversationId: string, spaceId: string): void {
  const s = useChatStore.getState();
  if (s.sessions.some((r) => r.id === conversationId)) return;
  const at = now();
  s.addSession({ id: conversationId, title: SIDE_CHAT_TITLE, spaceId, createdAt: at, updatedAt: at });
}

export function SideChatTab({ conversationId, spaceId }: { conversationId: string; spaceId: string }) {
  const known = useStore(useChatStore, (s) => s.sessions.some((r) => r.id === conversationId));
  useEffect(() => {
    if (!known) ensureSideChatRecord(conversationId, spaceId);
  }, [known, conversationId, spaceId]);
  return known ? (
    <div className="tv-side-chat" data-side-chat={conversationId}>
      <ChatColumn sessionId={conversationId} />
    </div>
  ) : null;
}
