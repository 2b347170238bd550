// What other features use of the chat: a space's chat list and the chat store.
export { SpaceChatList } from "./sessions/ChatSessions";
export { useChatStore } from "./engine/store";
