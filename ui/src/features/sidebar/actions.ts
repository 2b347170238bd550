// What a row of the sidebar does to the chat and spaces stores.
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { useChatStore } from "../chat";
import type { ChatRow } from "./model";

// Opening a chat of another space activates that space first.
export function openChatRow(chat: ChatRow): void {
  const spaces = useSpacesStore.getState();
  if (chat.spaceId !== spaces.activeId && spaces.spaces.some((s) => s.id === chat.spaceId)) spaces.setActive(chat.spaceId);
  useChatStore.getState().switchSession(chat.id);
}

// A new chat in a space: the space activated and unfolded, a chat made, the composer focused.
export async function newChatIn(spaceId: string): Promise<void> {
  const spaces = useSpacesStore.getState();
  const chat = useChatStore.getState();
  if (spaces.activeId !== spaceId) {
    spaces.setActive(spaceId);
    await chat.activateSpace(spaceId);
  }
  const id = useChatStore.getState().newSession(spaceId);
  useChatStore.getState().switchSession(id);
  useChatStore.getState().focusInput();
}
