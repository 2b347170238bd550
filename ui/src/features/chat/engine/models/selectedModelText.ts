// One short text from the chat's selected model, for side tasks of other views (a commit
// subject): built by the model factory with the stored keys and the local-server settings.
import { generateText } from "ai";

import { usePreferencesStore } from "../../../../platform/settings/preferences";
import type { Settings } from "../../../../platform/settings/schema";
import { useChatStore } from "../store";
import { customEndpointIdOf, supportsTemperature } from "./catalogue";
import { loadModelClients } from "./clients";
import { buildConfiguredLanguageModel } from "./factory";

export interface SideTextRequest {
  system: string;
  prompt: string;
  temperature: number;
  maxOutputTokens: number;
}

export async function askSelectedModel(r: SideTextRequest): Promise<string> {
  const chat = useChatStore.getState();
  const prefs = usePreferencesStore.getState() as Settings;
  const id = chat.selectedModelId;
  await loadModelClients();
  const model = buildConfiguredLanguageModel(id, chat.apiKeys, {
    lmstudioBaseURL: prefs.lmstudioBaseURL,
    lmstudioModelId: prefs.lmstudioModelId,
    mlxBaseURL: prefs.mlxBaseURL,
    mlxModelId: prefs.mlxModelId,
    ollamaBaseURL: prefs.ollamaBaseURL,
    ollamaModelId: prefs.ollamaModelId,
    openaiCompatibleBaseURL: prefs.openaiCompatibleBaseURL,
    openaiCompatibleModelId: prefs.openaiCompatibleModelId,
    openrouterModelId: prefs.openrouterModelId,
    customEndpoints: prefs.customEndpoints ?? [],
    customEndpointKeys: chat.customEndpointKeys,
  });
  const temperature = supportsTemperature(id, prefs.customEndpoints ?? []) ? { temperature: r.temperature } : {};
  const result = await generateText({ model, system: r.system, prompt: r.prompt, maxOutputTokens: r.maxOutputTokens, ...temperature });
  return result.text;
}

// Whether the selected model can be asked at all: its provider's key is stored, and a custom
// OpenAI-compatible or OpenRouter model names what to call.
export function selectedModelConnected(): boolean {
  const chat = useChatStore.getState();
  const prefs = usePreferencesStore.getState() as Settings;
  const id = chat.selectedModelId;
  if (customEndpointIdOf(id) !== null) return true;
  if (id === "openai-compatible-custom") return !!prefs.openaiCompatibleBaseURL?.trim() && !!prefs.openaiCompatibleModelId?.trim();
  if (id === "openrouter-custom") return !!prefs.openrouterModelId?.trim();
  return chat.hasKeyForModel(id);
}

// The chat's agent is idle or ended in an error (not running a turn).
export function chatAgentIdle(): boolean {
  const chat = useChatStore.getState();
  const status = chat.activeSessionId ? chat.sessionAgentMeta[chat.activeSessionId]?.status : undefined;
  return !status || status === "idle" || status === "error";
}
