// Posts a message into a chat from anywhere: sent as the user's message while the chat is
// idle, else steered into the running turn, and queued when the turn had already ended.
import { now } from "../../../../platform/clock";
import { randomBase36 } from "../../../../platform/ids";
import type { StoreApi } from "zustand";

import type { ChatStore } from "../store";
import type { ChatRuntime } from "./runtime";

export async function sayIntoChatWith(runtime: ChatRuntime, store: StoreApi<ChatStore>, sessionId: string, text: string): Promise<void> {
  const chat = runtime.getOrCreateChat(sessionId);
  if (chat.status !== "submitted" && chat.status !== "streaming") {
    try {
      await chat.sendMessage({ role: "user", parts: [{ type: "text", text }] });
    } catch (error) {
      console.error("[sayIntoChat] send failed:", error);
    }
    return;
  }
  const steer = await runtime.steerChatSession(sessionId, text);
  if (steer.status === "sent") return;
  const at = now();
  store.getState().enqueuePrompt(sessionId, { id: `q-${at}-${randomBase36().slice(0, 4)}`, text, createdAt: at });
}
