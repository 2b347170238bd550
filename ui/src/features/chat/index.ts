// What other features use of the chat: a space's chat list and the chat store.
export { SpaceChatList } from "./sessions/ChatSessions";
export { useChatStore } from "./engine/store";
// A session's messages for readers outside the chat (the cloud runner), and its turns, built
// as this window builds its own.
export { readSessionMessages } from "./engine/store/sessionMessages";
export { remoteTurn, type RemoteTurn } from "./engine/runtime";
// What the editor's inline completion borrows: the model factory, stored keys and the guard
// on files whose text must not leave the machine.
export { buildLanguageModel } from "./engine/models/factory";
export { loadModelClients } from "./engine/models/clients";
export { catalogueEntry, supportsReasoning } from "./engine/models/catalogue";
export { loadApiKey, loadCustomEndpointKey } from "./engine/models/keys";
// The account token the chat sends, handed over by the account store.
export { loadAccountToken, setAccountToken, setAccountTokenSource } from "./engine/models/keys";
// What the settings pages use: the provider and model catalogues, the key store and the
// reload of the keys every window keeps in memory.
export {
  customEndpointIdOf,
  DEFAULT_MODEL_ID,
  fastModels,
  MODEL_CATALOGUE,
  configuredEndpointModels,
  ENDPOINT_GROUP,
  PROVIDERS,
  providerInfo,
  providerNeedsKey,
  type ModelEntry,
  type ProviderId,
  type ProviderInfo,
} from "./engine/models/catalogue";
export {
  deleteApiKey,
  deleteCustomEndpointKey,
  emptyApiKeys,
  loadAllApiKeys,
  loadCustomEndpointKeys,
  saveApiKey,
  saveCustomEndpointKey,
  type ApiKeys,
} from "./engine/models/keys";
export { apiKeysLoaded, installApiKeyReload, reloadApiKeys } from "./engine/models/reloadKeys";
// The page's start-up choices: the first model, the keyring warning, the gateway's models.
export { keychainStatus } from "./engine/models/keys";
export { loadLastModel } from "./engine/store/models";
export { hasComposer, initialModel, keyringWarning, loadGatewayModels, type ModelContext } from "./engine/models/setup";
export { SPEECH_ENGINES } from "./engine/models/catalogue";
export { SPEECH_MODELS, type SpeechModel } from "./voice/catalogue";
export { recommendFor } from "./voice/recommend";
export { checkReadPath } from "./engine/safetyGuard";
// The permissions page's mode list and the active chat's preset that follows it.
export { PERMISSION_MODES } from "./engine/safetyGuard";
export { writeSessionMode } from "./engine/permissions/permissionState";
// The policy layer in front of the back end's browser, shared with the preview pane.
export {
  checkUrl,
  closeBrowser,
  DEFAULT_BROWSER_SANDBOX,
  executeBrowserAction,
  meterStep,
  meterTotals,
  resetMeter,
  type BrowserInput,
  type BrowserResult,
  type BrowserSandbox,
} from "./engine/tools/browserTool";
// The session context panel and the small chat helpers other views place.
export { ContextPanel } from "./panels/ContextPanel";
export { MemoryPanel } from "./panels/MemoryPanel";
export { SelectionAskAi } from "./panels/SelectionAskAi";
export { AiInputBarConnect } from "./panels/AiInputBarConnect";
// Side threads beside the main chat and the read-only transcripts of its sub-agent runs.
export { SideThreadPanel } from "./side-threads/SideThreadPanel";
export { SubagentMenu } from "./side-threads/SubagentMenu";
export { openSubagentTranscript } from "./side-threads/threads";
export { runBadge, subagentTitle } from "./side-threads/rules";
export { SubagentRunLabel } from "./side-threads/SubagentRunLabel";
export type { SubagentRecord } from "./engine/store/run";
export { setComposerAccessory } from "./composer/accessory";
// What notifications watch: the questions and permission requests waiting on the user.
export { useAskUserStore } from "./engine/permissions/askUserStore";
export { usePendingApprovalsStore } from "./engine/permissions/permissionRequestsStore";
// What a bot's turns take from the bot store: the runtime's seams and the prompt pieces.
export { chatRuntime } from "./engine/runtime";
// What the review of a supervised coding agent posts into its chat.
export { sayIntoChat } from "./engine/runtime";
// The composer's secret masking, for terminal text the agent reads.
export { redactSecrets } from "./slash/redact";
export { systemPromptPieces } from "./engine/context/turnContext";
// What the source-control panel borrows: one short text from the selected model.
export { askSelectedModel, chatAgentIdle, selectedModelConnected } from "./engine/models/selectedModelText";
// One line per checkpoint: its files, size and local date.
export { checkpointSummaryLine } from "./engine/journal/checkpoints";
// What the MCP and connector pages use: the account token and the back end's HTTP bridge.
export { getAccountToken } from "./engine/models/keys";
export { makeProxyFetch } from "./engine/models/proxyFetch";
// What the title bar's session strip reads: its sessions, the status dots and their memory.
export { pinnedBots, SeenDots, statusDot, stripSessions, type StatusDot } from "./sessions/strip";
export { DEFAULT_BOT_ID, isGlobalSession, type SessionRecord } from "./engine/store/types";
// What the workspace-opening dialog sends once the prompt's chat has a folder.
export { submitPromptDirect } from "./composer/Composer";
// Rows of a chat as its transcript draws them, for the page's warm-up at start.
export { ChatSampleRows } from "./transcript/ChatColumn";
// The export of a chat to a file through the save dialog, for the window's "export" action.
export { exportSessionToFile } from "./engine/sessionExport";
