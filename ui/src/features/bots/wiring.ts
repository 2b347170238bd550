// What bots bring to the chat: a bot thread's turns take the bot's model, permission mode and
// team switch, its prompt prefix leads the system prompt, and the bot chip sits above the
// composer.
import { chatRuntime, setComposerAccessory, systemPromptPieces, useChatStore } from "../chat";
import { BotChip } from "./BotPicker";
import { botPromptPrefix } from "./model";
import { useBotsStore } from "./store";

export function botPromptFor(sessionId: string): string | null {
  const botId = useChatStore.getState().sessions.find((s) => s.id === sessionId)?.botId;
  const s = useBotsStore.getState();
  const bot = s.getBot(botId);
  return bot ? botPromptPrefix(bot, s.sharedMemory, sessionId) : null;
}

// Returns the undo, for the frame's list of stops.
export function installBots(): () => void {
  chatRuntime.plugSeams({
    bot: (botId) => {
      const bot = useBotsStore.getState().getBot(botId);
      return bot ? { modelId: bot.modelId ?? undefined, permissionMode: bot.permissionMode ?? undefined, teamEnabled: bot.teamEnabled } : null;
    },
    systemPromptPieces: (sessionId, prompt) => systemPromptPieces(sessionId, prompt, botPromptFor(sessionId)),
  });
  setComposerAccessory(BotChip);
  return () => setComposerAccessory(null);
}
