// Builds an AI SDK model for a model id: the provider's client with the user's key (or the
// product's gateway with the account token), at the configured local server addresses. Every
// client's requests go through the back end's guarded proxy inside the desktop host. The
// clients load on demand: a caller awaits `loadModelClients()` before building.
import type { LanguageModel } from "ai";

import { apiV1 } from "../../../../platform/apiBase";
import { isDesktopHost } from "../../../../platform/host";
import type { CustomEndpoint } from "../../../../platform/settings/schema";
import {
  catalogueEntry,
  customEndpointIdOf,
  gatewayEntry,
  LOCAL_DEFAULT_BASE,
  localPresetForModel,
  localPresetModelInfo,
  providerNeedsKey,
  resolveLocalModelId,
  type LocalPreset,
} from "./catalogue";
import { modelClients, type ModelClients } from "./clients";
import { getAccountToken, type ApiKeys } from "./keys";
import { localProxyFetch, PRODUCT_WEB_URL, type FetchFn } from "./proxyFetch";

export interface AgentMeta {
  agentId: string;
  tier: string;
}

export interface FactoryOptions {
  lmstudioBaseURL?: string;
  mlxBaseURL?: string;
  ollamaBaseURL?: string;
  openaiCompatibleBaseURL?: string;
  lmstudioModelId?: string;
  mlxModelId?: string;
  ollamaModelId?: string;
  openaiCompatibleModelId?: string;
  openrouterModelId?: string;
  customEndpoints?: readonly CustomEndpoint[];
  customEndpointKeys?: Readonly<Record<string, string | null | undefined>>;
  agentMeta?: AgentMeta;
  projectId?: string;
  extraHeaders?: Readonly<Record<string, string>>;
}

// Public API addresses of the providers reached through an OpenAI-compatible client.
const COMPATIBLE_BASES: Readonly<Record<string, string>> = {
  nous: "https://inference-api.nousresearch.com/v1",
  sail: "https://api.sailresearch.ai/v1",
  experiential: "https://api.experiential.ai/v1",
  deepseek: "https://api.deepseek.com/v1",
  mistral: "https://api.mistral.ai/v1",
  perplexity: "https://api.perplexity.ai",
  togetherai: "https://api.together.xyz/v1",
  deepinfra: "https://api.deepinfra.com/v1/openai",
};

// Services with an AI SDK provider of their own, built with the key alone.
type ClientFactory = (settings: { apiKey?: string; fetch?: FetchFn }) => (modelId: string) => LanguageModel;
const OWN_CLIENTS: Readonly<Record<string, (c: ModelClients) => ClientFactory>> = {
  openai: (c) => c.createOpenAI,
  anthropic: (c) => c.createAnthropic,
  xai: (c) => c.createXai,
  cerebras: (c) => c.createCerebras,
  groq: (c) => c.createGroq,
  azure: (c) => c.createAzure,
  cohere: (c) => c.createCohere,
};

// A value fetch accepts as it is: visible ASCII, spaces and tabs.
const PLAIN_HEADER_VALUE = /^[\t\x20-\x7e]*$/;

function base64Utf8(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// Extra headers; a value that is not a plain header value goes as base64 of its UTF-8 bytes
// with a companion "<name>-Encoding: b64-utf8".
export function encodeExtraHeaders(extra: Readonly<Record<string, string>> | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(extra ?? {})) {
    if (PLAIN_HEADER_VALUE.test(value)) out[name] = value;
    else {
      out[name] = base64Utf8(value);
      out[`${name}-Encoding`] = "b64-utf8";
    }
  }
  return out;
}

function pageFetch(): FetchFn {
  return isDesktopHost() ? localProxyFetch : (input, init) => fetch(input, init);
}

const trimSlash = (url: string) => url.trim().replace(/\/+$/, "");

function localBase(preset: LocalPreset, options: FactoryOptions): string {
  const configured = preset === "lmstudio" ? options.lmstudioBaseURL : preset === "mlx" ? options.mlxBaseURL : options.ollamaBaseURL;
  return configured && configured.trim() ? trimSlash(configured) : LOCAL_DEFAULT_BASE[preset];
}

const cache = new Map<string, LanguageModel>();

export function clearModelCache(): void {
  cache.clear();
}

export function buildLanguageModel(
  providerId: string,
  apiKeys: Partial<ApiKeys>,
  modelId: string,
  options: FactoryOptions = {},
  customKey?: string | null,
): LanguageModel {
  let provider = providerId;
  let key: string | null = (apiKeys as Record<string, string | null | undefined>)[provider] ?? null;
  if (provider === "torvanel" || (providerNeedsKey(provider) && !key)) {
    const ownKey = apiKeys.torvanel ?? null;
    const token = ownKey ?? getAccountToken();
    if (token) {
      provider = "torvanel";
      key = token;
    } else if (provider !== "torvanel") {
      throw new Error(`No API key configured for ${provider}. Open Settings → AI to add one.`);
    } else {
      throw new Error("No Torvanel account or API key found. Please sign in or add an API key in Settings → AI.");
    }
  }

  const meta = options.agentMeta ? `${options.agentMeta.agentId}:${options.agentMeta.tier}` : "";
  const cacheKey = [
    provider,
    key ?? "",
    customKey ?? "",
    modelId,
    options.lmstudioBaseURL ?? "",
    options.mlxBaseURL ?? "",
    options.ollamaBaseURL ?? "",
    options.openaiCompatibleBaseURL ?? "",
    meta,
    JSON.stringify(options.extraHeaders ?? {}),
    options.projectId ?? "",
  ].join("\u0000");
  const cached = cache.get(cacheKey);
  if (cached) return cached;

  const { createOpenAICompatible, createOpenRouter } = modelClients();
  const fetch = pageFetch();
  const apiKey = key ?? undefined;
  let model: LanguageModel;
  switch (provider) {
    case "torvanel": {
      const headers: Record<string, string> = {
        "HTTP-Referer": PRODUCT_WEB_URL,
        "X-Title": "Torvanel",
        Authorization: `Bearer ${key}`,
      };
      if (options.agentMeta) headers["X-Torvanel-Agent"] = JSON.stringify({ agentId: options.agentMeta.agentId, tier: options.agentMeta.tier });
      const project = options.projectId?.trim();
      if (project) headers["X-Torvanel-Project-Id"] = project;
      Object.assign(headers, encodeExtraHeaders(options.extraHeaders));
      model = createOpenAICompatible({ name: "torvanel", baseURL: apiV1(), headers, fetch })(modelId);
      break;
    }
    case "openrouter":
      model = createOpenRouter({
        apiKey,
        appName: "Torvanel",
        appUrl: PRODUCT_WEB_URL,
        headers: { "HTTP-Referer": PRODUCT_WEB_URL, "X-Title": "Torvanel" },
        fetch,
      })(modelId);
      break;
    case "openai-compatible": {
      const base = options.openaiCompatibleBaseURL?.trim();
      if (!base) throw new Error("OpenAI-compatible provider has no base URL. Set it in Settings → Models.");
      const compatKey = customKey || key || undefined;
      model = createOpenAICompatible({ name: "openai-compatible", baseURL: trimSlash(base), apiKey: compatKey, fetch })(modelId);
      break;
    }
    case "lmstudio":
    case "mlx":
    case "ollama":
      model = createOpenAICompatible({ name: provider, baseURL: localBase(provider, options), fetch })(modelId);
      break;
    default: {
      const own = OWN_CLIENTS[provider];
      if (own) {
        model = own(modelClients())({ apiKey, fetch })(modelId);
        break;
      }
      const base = COMPATIBLE_BASES[provider];
      if (!base) throw new Error(`Unsupported provider: ${provider}`);
      model = createOpenAICompatible({ name: provider, baseURL: base, apiKey, fetch })(modelId);
    }
  }
  cache.set(cacheKey, model);
  return model;
}

export function buildConfiguredLanguageModel(modelId: string, apiKeys: Partial<ApiKeys>, options: FactoryOptions = {}): LanguageModel {
  const endpointId = customEndpointIdOf(modelId);
  if (endpointId !== null) {
    const endpoint = options.customEndpoints?.find((e) => e.id === endpointId);
    if (!endpoint) throw new Error(`Custom endpoint not found: ${endpointId}`);
    const sentId = endpoint.modelId?.trim();
    if (!sentId) throw new Error(`${endpoint.name}: no model id set. Open Settings → Models.`);
    return buildLanguageModel(
      "openai-compatible",
      apiKeys,
      sentId,
      { ...options, openaiCompatibleBaseURL: endpoint.baseURL },
      options.customEndpointKeys?.[endpointId] ?? null,
    );
  }
  const entry = catalogueEntry(modelId) ?? localPresetModelInfo(modelId) ?? gatewayEntry(modelId);
  let sentId = entry.id;
  if (localPresetForModel(modelId)) sentId = resolveLocalModelId(modelId, options);
  else if (modelId === "openai-compatible-custom") {
    sentId = options.openaiCompatibleModelId?.trim() ?? "";
    if (!sentId) throw new Error("OpenAI-compatible: no model id set. Open Settings → Models.");
  } else if (modelId === "openrouter-custom") {
    sentId = options.openrouterModelId?.trim() ?? "";
    if (!sentId) throw new Error("OpenRouter: no model id set. Open Settings → Models and enter an OpenRouter model id (e.g. anthropic/claude-sonnet-5).");
  }
  return buildLanguageModel(entry.provider, apiKeys, sentId, {
    lmstudioBaseURL: options.lmstudioBaseURL,
    mlxBaseURL: options.mlxBaseURL,
    ollamaBaseURL: options.ollamaBaseURL,
    openaiCompatibleBaseURL: options.openaiCompatibleBaseURL,
    agentMeta: options.agentMeta,
    projectId: options.projectId,
    extraHeaders: options.extraHeaders,
  });
}
