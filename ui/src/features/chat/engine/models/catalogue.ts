// What the page knows about model providers and models: the provider registry with the
// keyring account of each key, prices, the model catalogue with capabilities and tags,
// context limits and the local server presets. Pure: no host, no React.
import { defaultSettings, type CustomEndpoint, type Settings } from "../../../../platform/settings/schema";

export type ProviderId =
  | "torvanel"
  | "openai"
  | "anthropic"
  | "nous"
  | "sail"
  | "experiential"
  | "xai"
  | "cerebras"
  | "groq"
  | "deepseek"
  | "mistral"
  | "openrouter"
  | "openai-compatible"
  | "lmstudio"
  | "mlx"
  | "ollama"
  | "azure"
  | "perplexity"
  | "togetherai"
  | "deepinfra"
  | "cohere";

export type KeyUse = "required" | "optional" | "none";

export interface ProviderInfo {
  id: ProviderId;
  label: string;
  account: string | null; // keyring account of the provider's key
  key: KeyUse;
  keyPrefix: string | null; // the documented start of a key, for checking pasted keys
}

const p = (id: ProviderId, label: string, account: string | null, key: KeyUse, keyPrefix: string | null): ProviderInfo => ({
  id,
  label,
  account,
  key,
  keyPrefix,
});

export const PROVIDERS: readonly ProviderInfo[] = [
  p("torvanel", "Torvanel Studio", "torvanel_auth_token", "optional", null),
  p("openai", "OpenAI", "openai-api-key", "required", "sk-"),
  p("anthropic", "Anthropic", "anthropic-api-key", "required", "sk-ant-"),
  p("nous", "Nous Portal", "nous-api-key", "required", null),
  p("sail", "Sail Research", "sail-api-key", "required", null),
  p("experiential", "Experiential Labs", "experiential-api-key", "required", null),
  p("xai", "xAI", "xai-api-key", "required", "xai-"),
  p("cerebras", "Cerebras", "cerebras-api-key", "required", "csk-"),
  p("groq", "Groq", "groq-api-key", "required", "gsk_"),
  p("deepseek", "DeepSeek", "deepseek-api-key", "required", "sk-"),
  p("mistral", "Mistral", "mistral-api-key", "required", null),
  p("openrouter", "OpenRouter", "openrouter-api-key", "required", "sk-or-"),
  p("openai-compatible", "OpenAI Compatible", "openai-compatible-api-key", "optional", null),
  p("lmstudio", "LM Studio", null, "none", null),
  p("mlx", "MLX", null, "none", null),
  p("ollama", "Ollama", null, "none", null),
  p("azure", "Azure", "azure-api-key", "required", null),
  p("perplexity", "Perplexity", "perplexity-api-key", "required", "pplx-"),
  p("togetherai", "Together AI", "togetherai-api-key", "required", null),
  p("deepinfra", "DeepInfra", "deepinfra-api-key", "required", null),
  p("cohere", "Cohere", "cohere-api-key", "required", null),
];

const PROVIDER_BY_ID: ReadonlyMap<string, ProviderInfo> = new Map(PROVIDERS.map((row) => [row.id, row]));

export function providerInfo(id: string): ProviderInfo | undefined {
  return PROVIDER_BY_ID.get(id);
}

const NO_KEY_NEEDED: ReadonlySet<string> = new Set(["torvanel", "lmstudio", "mlx", "ollama", "openai-compatible"]);

export function providerNeedsKey(id: string): boolean {
  return !NO_KEY_NEEDED.has(id);
}

// Every provider but the local servers can keep a key.
export function providerCanStoreKey(id: string): boolean {
  return providerInfo(id)?.account != null;
}

export const KEY_PROVIDERS: readonly ProviderInfo[] = PROVIDERS.filter((row) => row.account !== null);

export const customEndpointAccount = (endpointId: string) => `compat-${endpointId}-api-key`;

// US dollars per million tokens.
export interface Price {
  input: number;
  output: number;
}
const PRICES: Readonly<Record<ProviderId, Price>> = {
  torvanel: { input: 0.1, output: 0.2 },
  openai: { input: 2.5, output: 10 },
  nous: { input: 0, output: 0 },
  sail: { input: 0.05, output: 0.1 },
  experiential: { input: 0.025, output: 0.05 },
  anthropic: { input: 5, output: 25 },
  xai: { input: 2, output: 6 },
  cerebras: { input: 0.85, output: 1.2 },
  groq: { input: 0.6, output: 0.8 },
  deepseek: { input: 0.28, output: 1.1 },
  mistral: { input: 1, output: 4 },
  openrouter: { input: 2, output: 8 },
  "openai-compatible": { input: 0, output: 0 },
  lmstudio: { input: 0, output: 0 },
  mlx: { input: 0, output: 0 },
  ollama: { input: 0, output: 0 },
  azure: { input: 2.5, output: 10 },
  perplexity: { input: 1, output: 1 },
  togetherai: { input: 2, output: 2 },
  deepinfra: { input: 0.25, output: 0.4 },
  cohere: { input: 1.5, output: 6 },
};

export function providerPrice(provider: string): Price {
  return (PRICES as Record<string, Price>)[provider] ?? { input: 0, output: 0 };
}

export function isKnownPriceProvider(provider: string): boolean {
  return Object.hasOwn(PRICES, provider);
}

export type ModelTag = "vision" | "reasoning" | "tools" | "coding";

export interface Capabilities {
  intelligence: number; // 1..5
  speed: number; // 1..5
  cost: number; // 1..5, 5 is cheapest
}

export interface ModelEntry {
  id: string;
  provider: ProviderId;
  label: string;
  hint: string;
  description: string;
  capabilities: Capabilities;
  tags?: ModelTag[];
  supportsTemperature?: boolean;
}

const ALL_TAGS: ModelTag[] = ["vision", "reasoning", "tools", "coding"];

// One catalogue row: "i s c" capabilities, tags, and `noTemp` for models that take no temperature.
function m(
  provider: ProviderId,
  id: string,
  label: string,
  hint: string,
  description: string,
  caps: [number, number, number],
  tags: ModelTag[] | null,
  noTemp = false,
): ModelEntry {
  const entry: ModelEntry = {
    id,
    provider,
    label,
    hint,
    description,
    capabilities: { intelligence: caps[0], speed: caps[1], cost: caps[2] },
  };
  if (tags && tags.length) entry.tags = [...tags];
  if (noTemp) entry.supportsTemperature = false;
  return entry;
}

const VT: ModelTag[] = ["vision", "tools"];
const VTC: ModelTag[] = ["vision", "tools", "coding"];
const TC: ModelTag[] = ["tools", "coding"];
const RTC: ModelTag[] = ["reasoning", "tools", "coding"];
const T: ModelTag[] = ["tools"];

export const MODEL_CATALOGUE: readonly ModelEntry[] = [
  m("torvanel", "torvanel-auto", "Torvanel Auto", "Auto", "Intelligent dynamic router: picks the model for the task at hand.", [5, 5, 4], ALL_TAGS, true),
  m("torvanel", "torvanel-max", "Torvanel Max", "Max", "The strongest model for the hardest tasks.", [5, 4, 2], ALL_TAGS, true),
  m("openai", "gpt-5.6", "GPT-5.6", "Flagship", "OpenAI's flagship reasoning model.", [5, 4, 1], ALL_TAGS, true),
  m("openai", "gpt-5.6-terra", "GPT-5.6 Terra", "Balanced", "GPT-5.6 tuned for long agentic work.", [5, 4, 2], ALL_TAGS, true),
  m("openai", "gpt-5.6-luna", "GPT-5.6 Luna", "Fast", "A faster, lighter GPT-5.6.", [4, 5, 3], ALL_TAGS, true),
  m("openai", "gpt-5.5", "GPT-5.5", "Previous", "The previous OpenAI flagship.", [5, 3, 1], ALL_TAGS, true),
  m("openai", "gpt-5.5-pro", "GPT-5.5 Pro", "Deep", "Extended reasoning for the hardest problems.", [5, 2, 1], ALL_TAGS, true),
  m("openai", "gpt-5.4-mini", "GPT-5.4 mini", "Mini", "Small and quick, with vision.", [4, 4, 4], VT, true),
  m("openai", "gpt-5.4-nano", "GPT-5.4 nano", "Nano", "The smallest and cheapest GPT-5.4.", [3, 5, 5], T, true),
  m("openai", "gpt-5.3-codex", "GPT-5.3 Codex", "Code", "Tuned for code.", [4, 4, 3], TC, true),
  m("openai", "gpt-4.1-mini", "GPT-4.1 mini", "Classic", "A classic small model.", [3, 4, 5], VT),
  m("anthropic", "claude-fable-5", "Claude Fable 5", "Flagship", "Anthropic's most capable model.", [5, 2, 1], ALL_TAGS, true),
  m("anthropic", "claude-sonnet-5", "Claude Sonnet 5", "Balanced", "Strong and fast for everyday coding.", [5, 4, 3], ALL_TAGS, true),
  m("anthropic", "claude-opus-4-8", "Claude Opus 4.8", "Deep", "Deep reasoning for long tasks.", [5, 2, 1], ALL_TAGS, true),
  m("anthropic", "claude-opus-4-7", "Claude Opus 4.7", "Deep", "Deep reasoning, previous release.", [5, 2, 1], ALL_TAGS, true),
  m("anthropic", "claude-opus-4-6", "Claude Opus 4.6", "Deep", "Deep reasoning, older release.", [5, 2, 1], ALL_TAGS),
  m("anthropic", "claude-sonnet-4-6", "Claude Sonnet 4.6", "Balanced", "The previous Sonnet.", [4, 4, 3], VTC),
  m("anthropic", "claude-haiku-4-5", "Claude Haiku 4.5", "Fast", "Quick and light.", [3, 5, 4], VT),
  m("nous", "poolside/laguna-xs-2.1", "Laguna XS 2.1", "Nous", "A small fast coding model.", [4, 5, 5], TC),
  m("nous", "poolside/laguna-s-2.1", "Laguna S 2.1", "Nous", "A fast coding model.", [4, 5, 5], TC),
  m("nous", "stepfun/step-3.7-flash", "Step 3.7 Flash", "Nous", "A fast general model.", [4, 5, 5], TC),
  m("nous", "stepfun/step-5-preview", "Step 5 Preview", "Nous", "A reasoning preview.", [5, 4, 5], RTC),
  m("nous", "meituan/longcat-2.0", "LongCat 2.0", "Nous", "A long-context model.", [4, 4, 5], TC),
  m("nous", "meituan/longcat-2.5-preview", "LongCat 2.5 Preview", "Nous", "A long-context preview.", [4, 4, 5], TC),
  m("nous", "inclusionai/ling-3.0-flash-fin", "Ling 3.0 Flash Fin", "Nous", "A fast model for finance.", [4, 5, 5], T),
  m("nous", "inclusionai/ling-3.0-flash-sante", "Ling 3.0 Flash Santé", "Nous", "A fast model for health.", [4, 5, 5], T),
  m("nous", "inclusionai/ling-3.1-flash", "Ling 3.1 Flash", "Nous", "A fast general model.", [4, 5, 5], T),
  m("nous", "upstage/solar-mini-4", "Solar Mini 4", "Nous", "A small general model.", [3, 5, 5], T),
  m("sail", "zai-org/GLM-5.3-Flash", "GLM 5.3 Flash", "Sail", "A fast reasoning coder.", [5, 5, 4], RTC),
  m("sail", "deepseek-ai/DeepSeek-V4.1-Flash", "DeepSeek V4.1 Flash", "Sail", "A fast coder.", [5, 5, 4], TC),
  m("sail", "deepseek-ai/DeepSeek-V4-Flash-0731", "DeepSeek V4 Flash 0731", "Sail", "A fast coder, earlier build.", [4, 5, 4], TC),
  m("experiential", "typesafe/kesto-router", "Kesto Router", "Experiential", "A routing model.", [4, 5, 5], T),
  m("experiential", "experiential/glm-5.3-flash-abliterated-free", "GLM 5.3 Flash (free)", "Experiential", "A free fast coder.", [4, 5, 5], TC),
  m("experiential", "experiential/gpt-6-luna", "GPT-6 Luna", "Experiential", "A reasoning coder.", [5, 4, 4], RTC),
  m("experiential", "experiential/deepseek-v4-flash", "DeepSeek V4 Flash", "Experiential", "A fast coder.", [4, 5, 4], TC),
  m("xai", "grok-4.5", "Grok 4.5", "Flagship", "xAI's flagship.", [5, 4, 2], ALL_TAGS),
  m("xai", "grok-4.3", "Grok 4.3", "Balanced", "The previous Grok.", [5, 4, 2], ALL_TAGS),
  m("xai", "grok-4.20-reasoning", "Grok 4.20 Reasoning", "Reasoning", "Grok with extended reasoning.", [5, 2, 2], RTC),
  m("xai", "grok-4.20-non-reasoning", "Grok 4.20", "Fast", "Grok without reasoning.", [4, 4, 3], T),
  m("xai", "grok-4-fast-reasoning", "Grok 4 Fast", "Fast", "Fast Grok with reasoning.", [4, 4, 4], ["vision", "reasoning", "tools"]),
  m("xai", "grok-build-0.1", "Grok Build 0.1", "Code", "Grok tuned for code.", [4, 5, 4], TC),
  m("deepseek", "deepseek-v4-pro", "DeepSeek V4 Pro", "Pro", "DeepSeek's strongest model.", [5, 3, 4], RTC),
  m("deepseek", "deepseek-v4-flash", "DeepSeek V4 Flash", "Fast", "DeepSeek's fast model.", [4, 5, 5], ["reasoning", "tools"]),
  m("deepseek", "deepseek-reasoner", "DeepSeek Reasoner", "Reasoning", "Extended reasoning.", [5, 2, 4], ["reasoning", "coding"]),
  m("mistral", "mistral-large-latest", "Mistral Large", "Large", "Mistral's largest model.", [5, 3, 3], VTC),
  m("mistral", "mistral-medium-latest", "Mistral Medium", "Medium", "A balanced Mistral model.", [4, 4, 4], VT),
  m("mistral", "codestral-latest", "Codestral", "Code", "Mistral's code model.", [4, 4, 4], ["coding"]),
  m("cerebras", "gpt-oss-120b", "GPT-OSS 120B", "Cerebras", "Open weights at very high speed.", [4, 5, 4], TC),
  m("cerebras", "llama3.3-70b", "Llama 3.3 70B", "Cerebras", "Llama at very high speed.", [3, 5, 5], T),
  m("cerebras", "qwen-3-32b", "Qwen 3 32B", "Cerebras", "Qwen at very high speed.", [3, 5, 5], TC),
  m("groq", "openai/gpt-oss-20b", "GPT-OSS 20B", "Groq", "Small open weights, fast.", [3, 5, 5], TC),
  m("groq", "llama-3.3-70b-versatile", "Llama 3.3 70B Versatile", "Groq", "Llama on Groq.", [4, 5, 5], T),
  m("groq", "deepseek-r1-distill-llama-70b", "DeepSeek R1 Distill 70B", "Groq", "A distilled reasoner.", [4, 5, 5], ["reasoning", "tools"]),
  m("openrouter", "openrouter-custom", "OpenRouter", "Custom", "Any OpenRouter model (set the id in Settings → Models).", [3, 3, 3], null),
  m(
    "openai-compatible",
    "openai-compatible-custom",
    "OpenAI Compatible",
    "Custom",
    "Any OpenAI-compatible server (set it in Settings → Models).",
    [3, 3, 3],
    null,
  ),
  m("lmstudio", "lmstudio-local", "LM Studio", "Local", "A model served by LM Studio on this machine.", [3, 3, 5], null),
  m("mlx", "mlx-local", "MLX", "Local", "A model served by MLX on this machine.", [3, 3, 5], null),
  m("ollama", "ollama-local", "Ollama", "Local", "A model served by Ollama on this machine.", [3, 3, 3], null),
  m("azure", "azure-gpt-4o", "Azure GPT-4o", "Azure", "GPT-4o on Azure.", [5, 4, 3], ALL_TAGS),
  m("azure", "azure-gpt-4o-mini", "Azure GPT-4o mini", "Azure", "GPT-4o mini on Azure.", [4, 5, 4], VTC),
  m("perplexity", "llama-3.1-sonar-large-128k-online", "Sonar Large Online", "Search", "Answers with web search.", [4, 3, 3], T),
  m("perplexity", "llama-3.1-sonar-small-128k-online", "Sonar Small Online", "Search", "Quick answers with web search.", [3, 5, 4], T),
  m("togetherai", "meta-llama/Meta-Llama-3.1-70B-Instruct-Turbo", "Llama 3.1 70B Turbo", "Together", "Llama 3.1 70B on Together.", [4, 4, 4], T),
  m("togetherai", "meta-llama/Meta-Llama-3.1-405B-Instruct-Turbo", "Llama 3.1 405B Turbo", "Together", "Llama 3.1 405B on Together.", [5, 3, 2], TC),
  m("deepinfra", "meta-llama/Meta-Llama-3.1-70B-Instruct", "Llama 3.1 70B", "DeepInfra", "Llama 3.1 70B on DeepInfra.", [4, 4, 5], T),
  m("cohere", "command-r-plus", "Command R+", "Cohere", "Cohere's larger model.", [4, 3, 3], T),
  m("cohere", "command-r", "Command R", "Cohere", "Cohere's smaller model.", [3, 4, 4], T),
];

export const DEFAULT_MODEL_ID = "torvanel-auto";

// Models found at run time (model settings); an id already in the catalogue is ignored.
let extraModels: ModelEntry[] = [];
export function registerExtraModels(entries: readonly ModelEntry[]): void {
  const known = new Set(MODEL_CATALOGUE.map((e) => e.id));
  const seen = new Set<string>();
  extraModels = entries.filter((e) => {
    if (known.has(e.id) || seen.has(e.id)) return false;
    seen.add(e.id);
    return true;
  });
}
export function extraModelList(): readonly ModelEntry[] {
  return extraModels;
}

const CATALOGUE_BY_ID: ReadonlyMap<string, ModelEntry> = new Map(MODEL_CATALOGUE.map((e) => [e.id, e]));

// A catalogue (or registered extra) entry, else undefined.
export function catalogueEntry(id: string): ModelEntry | undefined {
  return CATALOGUE_BY_ID.get(id) ?? extraModels.find((e) => e.id === id);
}

export function isKnownModelId(id: string, endpoints: readonly CustomEndpoint[] = []): boolean {
  if (catalogueEntry(id)) return true;
  const endpoint = customEndpointIdOf(id);
  return endpoint !== null && endpoints.some((e) => e.id === endpoint);
}

// "compat-<id>" names a custom endpoint.
export function customEndpointIdOf(modelId: string): string | null {
  return modelId.startsWith("compat-") && modelId.length > "compat-".length ? modelId.slice("compat-".length) : null;
}

export function customEndpointEntry(endpointId: string, endpoint: CustomEndpoint | undefined): ModelEntry {
  const name = endpoint?.name?.trim() || "";
  return {
    id: `compat-${endpointId}`,
    provider: "openai-compatible",
    label: endpoint?.modelId?.trim() || name || "Custom endpoint",
    hint: name,
    description: endpoint ? `${endpoint.name} — ${endpoint.baseURL}` : "Custom OpenAI-compatible endpoint",
    capabilities: { intelligence: 3, speed: 3, cost: 3 },
  };
}

export const ENDPOINT_GROUP = "OpenAI Compatible";

// The endpoints with a base URL and a model id, as models a chat can be set to.
export function configuredEndpointModels(endpoints: readonly CustomEndpoint[]): ModelEntry[] {
  return endpoints.filter((e) => e.baseURL?.trim() && e.modelId?.trim()).map((e) => customEndpointEntry(e.id, e));
}

export function gatewayEntry(id: string): ModelEntry {
  return {
    id,
    provider: "torvanel",
    label: id,
    hint: "Cloud",
    description: "Torvanel gateway model.",
    capabilities: { intelligence: 3, speed: 3, cost: 3 },
    supportsTemperature: false,
  };
}

// Local servers.
export const LOCAL_PRESET_PROVIDERS = ["lmstudio", "ollama", "mlx"] as const;
export type LocalPreset = (typeof LOCAL_PRESET_PROVIDERS)[number];

export function localPresetForModel(id: string): LocalPreset | null {
  for (const preset of LOCAL_PRESET_PROVIDERS) if (id === `${preset}-local` || id.startsWith(`${preset}:`)) return preset;
  const colon = id.indexOf(":");
  if (colon > 0) {
    const head = id.slice(0, colon).toLowerCase();
    if ((LOCAL_PRESET_PROVIDERS as readonly string[]).includes(head)) return head as LocalPreset;
  }
  return null;
}

export const isLocalPresetModelId = (id: string) => localPresetForModel(id) !== null;

export interface LocalServerSettings {
  lmstudioBaseURL?: string;
  lmstudioModelId?: string;
  mlxBaseURL?: string;
  mlxModelId?: string;
  ollamaBaseURL?: string;
  ollamaModelId?: string;
}

export const LOCAL_DEFAULT_BASE: Readonly<Record<LocalPreset, string>> = {
  lmstudio: "http://127.0.0.1:1234/v1",
  mlx: "http://127.0.0.1:8080/v1",
  ollama: "http://127.0.0.1:11434/v1",
};

export function localPresetModelSetting(preset: LocalPreset, settings: LocalServerSettings): string {
  const value = preset === "lmstudio" ? settings.lmstudioModelId : preset === "mlx" ? settings.mlxModelId : settings.ollamaModelId;
  return (value ?? "").trim();
}

export function localPresetBaseSetting(preset: LocalPreset, settings: LocalServerSettings): string {
  const value = preset === "lmstudio" ? settings.lmstudioBaseURL : preset === "mlx" ? settings.mlxBaseURL : settings.ollamaBaseURL;
  return (value ?? "").trim();
}

// The model id the local server receives: the configured one, else the id itself.
export function resolveLocalModelId(id: string, settings: LocalServerSettings): string {
  const preset = localPresetForModel(id);
  if (!preset) return id;
  return localPresetModelSetting(preset, settings) || id;
}

// The preset's catalogue entry, carrying the asked id.
export function localPresetModelInfo(id: string): ModelEntry | null {
  const preset = localPresetForModel(id);
  if (!preset) return null;
  const base = CATALOGUE_BY_ID.get(`${preset}-local`)!;
  return { ...base, id };
}

// The entry any model id stands for: catalogue, extra, custom endpoint, local preset, gateway.
export function modelInfo(id: string, endpoints: readonly CustomEndpoint[] = []): ModelEntry {
  const endpointId = customEndpointIdOf(id);
  if (endpointId !== null)
    return customEndpointEntry(
      endpointId,
      endpoints.find((e) => e.id === endpointId),
    );
  return catalogueEntry(id) ?? localPresetModelInfo(id) ?? gatewayEntry(id);
}

const REASONING_ID = /gpt-5|grok-4|claude-sonnet|gpt-oss|o[1-5]-/i;

export function supportsReasoning(id: string): boolean {
  const entry = catalogueEntry(id);
  if (!entry) return false;
  return (entry.tags ?? []).includes("reasoning") || REASONING_ID.test(id);
}

export function supportsTemperature(id: string, endpoints: readonly CustomEndpoint[] = []): boolean {
  return modelInfo(id, endpoints).supportsTemperature !== false;
}

export function fastModels(): ModelEntry[] {
  return MODEL_CATALOGUE.filter((e) => e.capabilities.speed >= 4 && e.id !== "openai-compatible-custom");
}

// Context limits in tokens.
const FIXED_LIMITS: Readonly<Record<string, number>> = {
  "torvanel-auto": 128000,
  "torvanel-max": 200000,
  "glm-5.3-flash": 1000000,
  "deepseek-v4.1-flash": 1048576,
  "deepseek-v4.1-flash:free": 1048576,
  "deepseek-v4.1-flash-1017": 1048576,
  "mimo-v2.6-flash": 1048576,
  "muse-spark-1.3-contributor": 1048576,
  "claude-haiku-5.5": 1000000,
  "minimax-m3.1-flash": 1000000,
  "claude-fable-5": 1000000,
  "claude-sonnet-5": 1000000,
  "claude-opus-4-7": 1000000,
  "gpt-6-luna": 1050000,
  "gpt-5.6": 1050000,
  "gpt-5.6-terra": 1050000,
  "gpt-5.6-luna": 1050000,
  "typesafe/kesto-router": 131072,
  "grok-4.5": 500000,
};
export const DEFAULT_CONTEXT_LIMIT = 128000;

export function contextLimitFor(id: string, options: { customEndpoints?: readonly CustomEndpoint[]; openaiCompatibleContextLimit?: number } = {}): number {
  const endpointId = customEndpointIdOf(id);
  if (endpointId !== null) {
    const limit = options.customEndpoints?.find((e) => e.id === endpointId)?.contextLimit;
    return typeof limit === "number" && limit > 0 ? limit : DEFAULT_CONTEXT_LIMIT;
  }
  if (id === "openai-compatible-custom") {
    const limit = options.openaiCompatibleContextLimit;
    if (typeof limit === "number" && limit > 0) return limit;
  }
  return FIXED_LIMITS[id] ?? DEFAULT_CONTEXT_LIMIT;
}

// The editor's inline-completion default per provider.
export const DEFAULT_COMPLETION_MODEL: Readonly<Record<string, string>> = {
  nous: "poolside/laguna-xs-2.1",
  sail: "zai-org/GLM-5.3-Flash",
  experiential: "typesafe/kesto-router",
  cerebras: "gpt-oss-120b",
  groq: "openai/gpt-oss-20b",
  lmstudio: "qwen2.5-coder-7b-instruct",
  openai: "gpt-5.4-nano",
  anthropic: "claude-haiku-4-5",
  xai: "grok-4.3",
  deepseek: "deepseek-v4-flash",
  openrouter: "openai/gpt-5.4-mini",
  "openai-compatible": "",
};

// Speech engines, kept with the model tables for the speech settings.
export const SPEECH_ENGINES = [
  { id: "torvanel", label: "Torvanel Cloud" },
  { id: "local", label: "Local Models (Offline)" },
  { id: "openai", label: "OpenAI Whisper (API Key)" },
  { id: "groq", label: "Groq Whisper (API Key)" },
  { id: "whispercpp", label: "Whisper.cpp (Custom Server)" },
] as const;
export const DEFAULT_SPEECH_ENGINE = "local";
export const DEFAULT_LOCAL_SPEECH_MODEL = "parakeet-tdt-0.6b-v2";
export const DEFAULT_WHISPERCPP_BASE = "http://127.0.0.1:8080";

// A model id the page can use: a catalogue model, a local server preset, or one of the
// stored custom endpoints.
export function isUsableModelId(id: string, endpoints: readonly CustomEndpoint[]): boolean {
  return isLocalPresetModelId(id) || isKnownModelId(id, endpoints);
}

type ModelChoices = Pick<Settings, "defaultModelId" | "favoriteModelIds" | "recentModelIds">;

// The settings' model choices as the page uses them: an unusable default model reads as the
// default, unusable favourites and recent models are left out.
export function usableModelChoices(s: ModelChoices & Pick<Settings, "customEndpoints">): ModelChoices {
  const usable = (id: string) => isUsableModelId(id, s.customEndpoints);
  return {
    defaultModelId: usable(s.defaultModelId) ? s.defaultModelId : defaultSettings().defaultModelId,
    favoriteModelIds: s.favoriteModelIds.filter(usable),
    recentModelIds: s.recentModelIds.filter(usable),
  };
}
