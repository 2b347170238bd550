// The rules the Models & Keys page applies: masking stored keys, checking a pasted key's
// prefix, which providers count as connected, the autocomplete picker's entries and what a
// choice stores, the context limit of an endpoint, and what removing an endpoint changes.
import { fastModels, MODEL_CATALOGUE, PROVIDERS, providerInfo, type ApiKeys, type ModelEntry } from "../../chat";
import type { CustomEndpoint, Settings } from "../../../platform/settings/schema";

export function maskKey(key: string): string {
  if (key.length <= 8) return "•".repeat(key.length);
  return `${key.slice(0, 4)}${"•".repeat(8)}${key.slice(-4)}`;
}

// Why a key cannot be saved, or null when it can.
export function keyProblem(provider: string, key: string): string | null {
  const trimmed = key.trim();
  if (!trimmed) return "Enter your API key.";
  const info = providerInfo(provider);
  if (info?.keyPrefix && !trimmed.startsWith(info.keyPrefix)) return `${info.label} keys start with "${info.keyPrefix}".`;
  return null;
}

// Providers that need no key: the hosted one, the local servers and generic endpoints.
const KEYLESS = new Set(["torvanel", "lmstudio", "mlx", "ollama", "openai-compatible"]);
export const isKeyKind = (provider: string) => !KEYLESS.has(provider);
export const LOCAL_SERVERS = ["lmstudio", "mlx", "ollama"] as const;
export type LocalServer = (typeof LOCAL_SERVERS)[number];

export type ProviderSettings = Pick<
  Settings,
  | "lmstudioBaseURL"
  | "lmstudioModelId"
  | "mlxBaseURL"
  | "mlxModelId"
  | "ollamaBaseURL"
  | "ollamaModelId"
  | "openaiCompatibleBaseURL"
  | "openaiCompatibleModelId"
  | "openrouterModelId"
  | "customEndpoints"
>;

const filled = (v: string | undefined) => !!v && v.trim() !== "";

export function isConfigured(provider: string, keys: Partial<ApiKeys>, s: ProviderSettings): boolean {
  const key = keys[provider as keyof ApiKeys];
  if (provider === "openrouter") return !!key && filled(s.openrouterModelId);
  if (provider === "openai-compatible") return filled(s.openaiCompatibleBaseURL) && filled(s.openaiCompatibleModelId);
  if (provider === "lmstudio" || provider === "mlx" || provider === "ollama") return filled(s[`${provider}ModelId`]);
  if (provider === "torvanel") return false;
  return !!key;
}

export interface PickerEntry {
  id: string;
  provider: string;
  label: string;
  description: string;
}
export interface PickerGroup {
  provider: string;
  label: string;
  connected: boolean;
  entries: PickerEntry[];
}

const entryOf = (m: ModelEntry): PickerEntry => ({ id: m.id, provider: m.provider, label: m.label, description: m.description });
const endpointEntry = (e: CustomEndpoint): PickerEntry => ({
  id: `compat-${e.id}`,
  provider: "openai-compatible",
  label: e.name.trim() || e.modelId,
  description: e.modelId,
});

// The fast models, the first model of every connected local server, then the filled-in
// endpoints, grouped by provider in catalogue order. A group that is neither connected nor a
// generic endpoint is offered but disabled.
export function autocompleteGroups(keys: Partial<ApiKeys>, s: ProviderSettings): PickerGroup[] {
  const entries: PickerEntry[] = fastModels().map(entryOf);
  for (const p of PROVIDERS) {
    if (KEYLESS.has(p.id) && p.id !== "openai-compatible" && isConfigured(p.id, keys, s)) {
      const first = MODEL_CATALOGUE.find((m) => m.provider === p.id);
      if (first) entries.push(entryOf(first));
    }
  }
  entries.push(...s.customEndpoints.filter((e) => filled(e.baseURL) && filled(e.modelId)).map(endpointEntry));
  return PROVIDERS.map((p) => ({
    provider: p.id,
    label: p.label,
    connected: p.id === "openai-compatible" || isConfigured(p.id, keys, s),
    entries: entries.filter((e) => e.provider === p.id),
  })).filter((g) => g.entries.length > 0);
}

// What choosing an entry stores: a local server keeps its own model setting.
export function autocompleteChoice(entry: PickerEntry): Pick<Settings, "autocompleteProvider" | "autocompleteModelId"> {
  const keepsId = entry.provider === "openai-compatible" || isKeyKind(entry.provider);
  return { autocompleteProvider: entry.provider, autocompleteModelId: keepsId ? entry.id : "" };
}

// The entry the picker shows as current.
export function currentAutocompleteEntry(provider: string, modelId: string, groups: readonly PickerGroup[]): PickerEntry | null {
  const all = groups.flatMap((g) => g.entries);
  const fast = fastModels()[0];
  const fallback = fast ? entryOf(fast) : null;
  if (provider === "openai-compatible" && modelId.startsWith("compat-")) return all.find((e) => e.id === modelId) ?? fallback;
  if (!isKeyKind(provider)) {
    const first = MODEL_CATALOGUE.find((m) => m.provider === provider);
    return first ? entryOf(first) : fallback;
  }
  const hit = MODEL_CATALOGUE.find((m) => m.provider === provider && m.id === modelId) ?? MODEL_CATALOGUE.find((m) => m.id === modelId);
  return hit ? entryOf(hit) : fallback;
}

// A context limit typed into an endpoint: an integer of at least 1000, else none.
export function parseContextLimit(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1000 ? n : null;
}

export interface EndpointRemoval {
  customEndpoints: CustomEndpoint[];
  favoriteModelIds: string[];
  recentModelIds: string[];
  // The chat's model afterwards, when it changes.
  selectedModelId: string | null;
}

// Removing an endpoint drops its model everywhere the user picked it; a chat on that model
// moves to the next endpoint's model, else the default model.
export function removeEndpoint(
  id: string,
  s: { customEndpoints: readonly CustomEndpoint[]; favoriteModelIds: readonly string[]; recentModelIds: readonly string[] },
  selectedModelId: string,
  defaultModelId: string,
): EndpointRemoval {
  const model = `compat-${id}`;
  const rest = s.customEndpoints.filter((e) => e.id !== id);
  return {
    customEndpoints: rest,
    favoriteModelIds: s.favoriteModelIds.filter((m) => m !== model),
    recentModelIds: s.recentModelIds.filter((m) => m !== model),
    selectedModelId: selectedModelId === model ? (rest[0] ? `compat-${rest[0].id}` : defaultModelId) : null,
  };
}

interface Binding {
  key?: unknown;
  ctrl?: unknown;
  alt?: unknown;
  shift?: unknown;
  meta?: unknown;
}
const AI_COMPLETE_DEFAULT: Binding = { key: "\\", alt: true };

function bindingText(b: Binding, mac: boolean): string {
  const parts: string[] = [];
  const mods: Array<[unknown, string, string]> = [
    [b.ctrl, "⌃", "Ctrl"],
    [b.alt, "⌥", "Alt"],
    [b.shift, "⇧", "Shift"],
    [b.meta, "⌘", "Win"],
  ];
  for (const [on, macName, name] of mods) if (on === true) parts.push(mac ? macName : name);
  const key = typeof b.key === "string" ? b.key : "";
  const arrows: Record<string, string> = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };
  parts.push(key === " " ? "Space" : (arrows[key] ?? (key.length === 1 ? key.toUpperCase() : key)));
  return parts.join("");
}

// The manual trigger's shortcut: the user's binding of the inline-completion action when they
// set one (an empty list means none), else its default.
export function aiCompleteShortcut(shortcuts: Readonly<Record<string, unknown[]>>, mac: boolean): string {
  const own = Object.prototype.hasOwnProperty.call(shortcuts, "editor.aiComplete") ? shortcuts["editor.aiComplete"] : null;
  const first = own ? own[0] : AI_COMPLETE_DEFAULT;
  if (!first || typeof first !== "object" || typeof (first as Binding).key !== "string") return "shortcut";
  return bindingText(first as Binding, mac);
}
