// The chat store's model fields: the selected model and mode, per-session model choices,
// thinking levels and the keys held in memory (loaded from the keyring, never stored here).
import type { StateCreator } from "zustand";

import { LOCAL_KEYS, readLocal, writeLocal } from "../../../../platform/localState";
import { native } from "../../../../platform/native/native";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { setters } from "../../../../platform/settings/store";
import { catalogueEntry, customEndpointIdOf, DEFAULT_MODEL_ID, isUsableModelId, providerNeedsKey, type ProviderId } from "../models/catalogue";
import { emptyApiKeys, getAccountToken, type ApiKeys } from "../models/keys";
import type { ChatStore } from "./index";

export type ModelMode = "auto" | "max" | "specific";
export type ThinkingLevel = string;
export const RECENT_MODELS_MAX = 5;

export interface ModelsSlice {
  selectedModelId: string;
  sessionModel: Record<string, string>;
  thinkingLevel: ThinkingLevel;
  modelThinkingLevels: Record<string, ThinkingLevel>;
  modelMode: ModelMode;
  apiKeys: ApiKeys;
  customEndpointKeys: Record<string, string>;
  setSelectedModelId(id: string): void;
  setModelThinkingLevel(model: string, level: ThinkingLevel): void;
  setModelMode(mode: ModelMode): void;
  setSessionModel(session: string, model: string): void;
  clearSessionModel(session: string): void;
  setApiKeys(keys: Partial<ApiKeys>): void;
  setApiKey(provider: ProviderId, key: string | null): void;
  setCustomEndpointKeys(keys: Record<string, string>): void;
  setCustomEndpointKey(id: string, key: string | null): void;
  providerForModelId(id: string): string;
  getActiveProviderKey(): string | null;
  hasKeyForModel(id: string): boolean;
  persistLastModel(id: string): void;
}

function readModelMode(): ModelMode {
  const v = readLocal(LOCAL_KEYS.modelMode);
  return v === "max" || v === "specific" || v === "auto" ? v : "auto";
}

// The recent list after selecting `id`: it first, then the rest without it, at most five.
export function nextRecentModels(id: string, previous: readonly string[]): string[] {
  return [id, ...previous.filter((x) => x !== id)].slice(0, RECENT_MODELS_MAX);
}

export function providerForModelId(id: string): string {
  if (customEndpointIdOf(id) !== null) return "openai-compatible";
  return catalogueEntry(id)?.provider ?? "openai-compatible";
}

export const createModelsSlice: StateCreator<ChatStore, [], [], ModelsSlice> = (set, get) => ({
  selectedModelId: DEFAULT_MODEL_ID,
  sessionModel: {},
  thinkingLevel: "default",
  modelThinkingLevels: {},
  modelMode: readModelMode(),
  apiKeys: emptyApiKeys(),
  customEndpointKeys: {},

  setSelectedModelId(id) {
    set({ selectedModelId: id, thinkingLevel: get().modelThinkingLevels[id] ?? "default" });
    const prefs = usePreferencesStore.getState();
    const previous = (prefs.recentModelIds ?? []).filter((x) => isUsableModelId(x, prefs.customEndpoints ?? []));
    const next = nextRecentModels(id, previous);
    if (next.length !== previous.length || next.some((x, i) => x !== previous[i])) {
      usePreferencesStore.setState({ recentModelIds: next });
      setters.setRecentModelIds(next).catch((error) => console.error("[torvanel] saving recent models failed:", error));
    }
    get().persistLastModel(id);
  },
  setModelThinkingLevel(model, level) {
    const levels = { ...get().modelThinkingLevels, [model]: level };
    set(get().selectedModelId === model ? { modelThinkingLevels: levels, thinkingLevel: level } : { modelThinkingLevels: levels });
  },
  setModelMode(mode) {
    set({ modelMode: mode });
    writeLocal(LOCAL_KEYS.modelMode, mode);
  },
  setSessionModel: (session, model) => set({ sessionModel: { ...get().sessionModel, [session]: model } }),
  clearSessionModel(session) {
    if (!(session in get().sessionModel)) return;
    const { [session]: _gone, ...rest } = get().sessionModel;
    set({ sessionModel: rest });
  },
  setApiKeys: (keys) => set({ apiKeys: { ...emptyApiKeys(), ...keys } }),
  setApiKey: (provider, key) => set({ apiKeys: { ...get().apiKeys, [provider]: key } }),
  setCustomEndpointKeys: (keys) => set({ customEndpointKeys: { ...keys } }),
  setCustomEndpointKey(id, key) {
    const next = { ...get().customEndpointKeys };
    if (key) next[id] = key;
    else delete next[id];
    set({ customEndpointKeys: next });
  },
  providerForModelId,
  getActiveProviderKey() {
    const { selectedModelId, apiKeys, customEndpointKeys } = get();
    const endpointId = customEndpointIdOf(selectedModelId);
    if (endpointId !== null) return customEndpointKeys[endpointId] ?? null;
    const provider = catalogueEntry(selectedModelId)?.provider ?? "torvanel";
    if (provider === "torvanel") return apiKeys.torvanel ?? getAccountToken() ?? null;
    return apiKeys[provider] ?? null;
  },
  hasKeyForModel(id) {
    if (customEndpointIdOf(id) !== null) return true;
    const provider = providerForModelId(id);
    if (!providerNeedsKey(provider)) return true;
    return !!get().apiKeys[provider as ProviderId];
  },
  persistLastModel(id) {
    native.sessionSetLastModel(id).catch((error) => console.error("[torvanel] saving the last model failed:", error));
  },
});

export async function loadLastModel(): Promise<string | null> {
  try {
    const id = await native.sessionGetLastModel();
    return typeof id === "string" && id !== "" ? id : null;
  } catch {
    return null;
  }
}
