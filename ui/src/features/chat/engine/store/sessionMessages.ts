// A chat session's messages for a reader outside the chat: what the live chat (or its seeds)
// holds, else what was saved. Only sessions the store lists are read, so an id from elsewhere
// never reaches the session files.
import { native } from "../../../../platform/native/native";
import { chatRegistry, useChatStore } from "./index";
import { asMessages } from "./sessions";
import type { PageMessage } from "./types";

export async function readSessionMessages(id: string): Promise<PageMessage[]> {
  if (!useChatStore.getState().sessions.some((s) => s.id === id)) return [];
  const held = chatRegistry.messagesOf(id);
  if (held && held.length) return held;
  try {
    return asMessages(await native.sessionLoadMessages(id));
  } catch {
    return [];
  }
}
