// The completion request through the model factory (and so the page's proxied fetch), with
// the provider, model and key the autocomplete settings name.
import { streamText } from "ai";

import { native } from "../../../platform/native";
import type { Settings } from "../../../platform/settings/schema";
import { buildLanguageModel, loadModelClients, checkReadPath, catalogueEntry, loadApiKey, loadCustomEndpointKey, supportsReasoning } from "../../chat";

type Prefs = Pick<
  Settings,
  | "autocompleteEnabled"
  | "autocompleteProvider"
  | "autocompleteModelId"
  | "lmstudioBaseURL"
  | "lmstudioModelId"
  | "mlxBaseURL"
  | "mlxModelId"
  | "ollamaBaseURL"
  | "ollamaModelId"
  | "openaiCompatibleBaseURL"
  | "openrouterModelId"
  | "customEndpoints"
>;

const LOCAL = new Set(["lmstudio", "mlx", "ollama"]);

const endpointOf = (p: Prefs) => (p.autocompleteProvider === "openai-compatible" ? p.customEndpoints?.find((e) => e.id === p.autocompleteModelId) : undefined);

export function modelIdFor(p: Prefs): string {
  switch (p.autocompleteProvider) {
    case "lmstudio":
      return p.lmstudioModelId;
    case "mlx":
      return p.mlxModelId;
    case "ollama":
      return p.ollamaModelId;
    case "openrouter":
      return p.openrouterModelId;
    case "openai-compatible":
      return endpointOf(p)?.modelId ?? p.autocompleteModelId;
    default:
      return p.autocompleteModelId;
  }
}

const baseOf = (p: Prefs) => (endpointOf(p)?.baseURL ?? p.openaiCompatibleBaseURL ?? "").trim();

export function isReady(p: Prefs, key: string | null): boolean {
  if (!p.autocompleteEnabled) return false;
  const provider = p.autocompleteProvider;
  if (provider === "lmstudio") return !!p.lmstudioBaseURL?.trim();
  if (provider === "openai-compatible") return !!baseOf(p);
  if (provider === "mlx" || provider === "ollama") return true;
  return !!key;
}

export async function keyFor(p: Prefs): Promise<string | null> {
  const provider = p.autocompleteProvider;
  if (LOCAL.has(provider)) return null;
  if (provider === "openai-compatible") return loadCustomEndpointKey(p.autocompleteModelId).catch(() => null);
  return loadApiKey(provider as Parameters<typeof loadApiKey>[0]).catch(() => null);
}

// The back end's read rule decides (it also follows a link to where it leads); the page's own
// rule is a first pass that spares the call. A check that cannot be made refuses.
export async function refusesPath(path: string): Promise<boolean> {
  if (!checkReadPath(path).ok) return true;
  try {
    return !(await native.harnessCheckReadable(path)).ok;
  } catch {
    return true;
  }
}

// Providers whose reasoning models take an effort level, and the option that sets it.
const LOW_EFFORT: Readonly<Record<string, Record<string, string>>> = {
  anthropic: { effort: "low" },
  cerebras: { reasoningEffort: "low" },
  groq: { reasoningEffort: "low" },
  openai: { reasoningEffort: "low" },
  xai: { reasoningEffort: "low" },
};

export interface CallSettings {
  maxOutputTokens: number;
  temperature?: number;
  providerOptions?: Record<string, Record<string, string>>;
}

// A reasoning model spends tokens thinking before it answers, so it gets room for that and is
// asked to think little. The catalogue names the models that refuse a temperature; a model id
// it does not know (a local or custom server's) is sent one.
export function callSettings(provider: string, modelId: string): CallSettings {
  const reasoning = supportsReasoning(modelId);
  const out: CallSettings = { maxOutputTokens: reasoning ? 1024 : 128 };
  if (catalogueEntry(modelId)?.supportsTemperature !== false) out.temperature = 0.1;
  const effort = LOW_EFFORT[provider];
  if (reasoning && effort) out.providerOptions = { [provider]: effort };
  return out;
}

export async function requestCompletion(p: Prefs, key: string | null, o: { system: string; prompt: string; signal: AbortSignal }): Promise<string> {
  const provider = p.autocompleteProvider;
  const modelId = modelIdFor(p)?.trim();
  if (!modelId) throw new Error(`No autocomplete model id set for ${provider}.`);
  await loadModelClients();
  const model = buildLanguageModel(provider, key ? { [provider]: key } : {}, modelId, {
    lmstudioBaseURL: p.lmstudioBaseURL,
    mlxBaseURL: p.mlxBaseURL,
    ollamaBaseURL: p.ollamaBaseURL,
    openaiCompatibleBaseURL: baseOf(p),
  });
  let failure: unknown = null;
  const answer = streamText({
    model,
    system: o.system,
    prompt: o.prompt,
    ...callSettings(provider, modelId),
    maxRetries: 0,
    abortSignal: o.signal,
    onError: ({ error }) => void (failure = error),
  });
  const text = await answer.text;
  if (failure) throw failure;
  return text;
}
