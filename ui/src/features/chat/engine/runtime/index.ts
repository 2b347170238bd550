// The page's one chat runtime, over the page's one chat store.
import { chatRegistry, sessionHooks, useChatStore } from "../store";
import { useBlackboardStore } from "../context/blackboard";
import { systemPromptPieces } from "../context/turnContext";
import { scheduleMemoryExtraction } from "../memory/extraction";
import { useMemoryStore } from "../memory/memoryStore";
import { usePendingApprovalsStore } from "../permissions/permissionRequestsStore";
import { runRemoteTurn, type RemoteTurn } from "./remoteTurn";
import { ChatRuntime } from "./runtime";
import { sayIntoChatWith } from "./sayIntoChat";

export const chatRuntime = new ChatRuntime({
  store: useChatStore,
  registry: chatRegistry,
  seams: { systemPromptPieces, memoryAfterTurn: scheduleMemoryExtraction },
});
sessionHooks.deleted.push((id) => chatRuntime.forget(id));
sessionHooks.activated.push((id) => void useBlackboardStore.getState().hydrateForSession(id));

export const getOrCreateChat = (id: string) => chatRuntime.getOrCreateChat(id);
export const sendMessage = (text: string) => chatRuntime.sendMessage(text);
export const stopSession = (id?: string) => chatRuntime.stopSession(id);
export const steerChatSession = (id: string, prompt: string) => chatRuntime.steerChatSession(id, prompt);
export const requestCompaction = (id: string) => chatRuntime.requestCompaction(id);
export const getChildSessionApi = (id: string) => chatRuntime.getChildSessionApi(id);
export const deleteMessage = (id: string, messageId: string) => chatRuntime.deleteMessage(id, messageId);
export const clearSessionMessages = (id: string) => chatRuntime.clearSessionMessages(id);
export const revertToMessage = (id: string, messageId: string, options?: { restoreCode?: boolean }) => chatRuntime.revertToMessage(id, messageId, options);
export const editMessage = (id: string, messageId: string, text: string) => chatRuntime.editMessage(id, messageId, text);
export const regenerateMessage = (id: string, messageId: string) => chatRuntime.regenerateMessage(id, messageId);
export const captureTurnVersion = (id: string, messageId: string) => chatRuntime.captureTurnVersion(id, messageId);
export const snapshotAnnotations = (id: string) => chatRuntime.snapshotAnnotations(id);
export const isSpaceLessSession = (id: string) => chatRuntime.isSpaceLessSession(id);
export const spaceLessAllowedRoots = () => chatRuntime.spaceLessAllowedRoots();
export const sayIntoChat = (id: string, text: string) => sayIntoChatWith(chatRuntime, useChatStore, id, text);
export const remoteTurn = (turn: RemoteTurn, onEvent: (event: unknown) => void) => runRemoteTurn(chatRuntime, turn, onEvent);

// The run slice's sub-agent operations reach the active session's child sessions.
export function installChatRuntime(): () => void {
  useChatStore.getState().setChildSessionApi(chatRuntime.childApiForRunSlice());
  void useMemoryStore.getState().hydrate();
  usePendingApprovalsStore.getState().setSayer(sayIntoChat);
  return () => {
    useChatStore.getState().setChildSessionApi(null);
    usePendingApprovalsStore.getState().setSayer(null);
  };
}

export { ChatRuntime, SessionChat } from "./runtime";
export type { RemoteTurn } from "./remoteTurn";
