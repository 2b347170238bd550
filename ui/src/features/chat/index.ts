// What other features use of the chat: a space's chat list and the chat store.
export { SpaceChatList } from "./sessions/ChatSessions";
export { useChatStore } from "./engine/store";
// What the editor's inline completion borrows: the model factory, stored keys and the guard
// on files whose text must not leave the machine.
export { buildLanguageModel } from "./engine/models/factory";
export { loadApiKey, loadCustomEndpointKey } from "./engine/models/keys";
export { checkReadPath } from "./engine/safetyGuard";
// What the source-control panel borrows: one short text from the selected model.
export { askSelectedModel, chatAgentIdle, selectedModelConnected } from "./engine/models/selectedModelText";
