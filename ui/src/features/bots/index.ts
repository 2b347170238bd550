// Bots: the store every bot view reads, the avatar, the chip above the composer with its
// dialogs, and the page for the settings window.
export { useBotsStore, type BotsState } from "./store";
export type { Bot, BotFields } from "./model";
export { botPromptPrefix } from "./model";
export { botLook } from "./look";
export { BotAvatar, avatarOf } from "./BotAvatar";
export { BotChip, StartBotChatDialog, useBotsHydrated } from "./BotPicker";
export { BotEditorDialog } from "./BotEditorDialog";
// The settings window places this page at its `bots` section (alias `memory`).
export { BotsMemoryPage, setPermanentDefaultBot } from "./BotsMemoryPage";
export { DEFAULT_BOT_ID } from "./builtins";
export { installBots, botPromptFor } from "./wiring";
