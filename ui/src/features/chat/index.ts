// What other features use of the chat: a space's chat list and the chat store.
export { SpaceChatList } from "./sessions/ChatSessions";
export { useChatStore } from "./engine/store";
// What the editor's inline completion borrows: the model factory, stored keys and the guard
// on files whose text must not leave the machine.
export { buildLanguageModel } from "./engine/models/factory";
export { loadApiKey, loadCustomEndpointKey } from "./engine/models/keys";
export { checkReadPath } from "./engine/safetyGuard";
// The session context panel and the small chat helpers other views place.
export { ContextPanel } from "./panels/ContextPanel";
export { SelectionAskAi } from "./panels/SelectionAskAi";
export { AiInputBarConnect } from "./panels/AiInputBarConnect";
export { openSettingsSection, useSettingsPageStore } from "./engine/settingsPage";
