// The page's start-up choices for the chat, apart from React: which model it may start on,
// whether any composer can work at all, what a missing keyring says, and the cloud gateway's
// model list read into the catalogue.
import type { CustomEndpoint } from "../../../../platform/settings/schema";
import {
  catalogueEntry,
  customEndpointIdOf,
  DEFAULT_MODEL_ID,
  extraModelList,
  gatewayEntry,
  localPresetForModel,
  providerInfo,
  registerExtraModels,
  type ModelEntry,
} from "./catalogue";
import type { ApiKeys, KeychainStatus } from "./keys";

export interface ModelContext {
  apiKeys: Partial<ApiKeys>;
  customEndpoints: readonly CustomEndpoint[];
  lmstudioBaseURL?: string;
  lmstudioModelId?: string;
  mlxBaseURL?: string;
  mlxModelId?: string;
  ollamaBaseURL?: string;
  ollamaModelId?: string;
  openaiCompatibleBaseURL?: string;
  openaiCompatibleModelId?: string;
}

const filled = (v: string | null | undefined) => !!v && v.trim() !== "";
const presetBase = (c: ModelContext, p: "lmstudio" | "mlx" | "ollama") => (p === "lmstudio" ? c.lmstudioBaseURL : p === "mlx" ? c.mlxBaseURL : c.ollamaBaseURL);
const presetModel = (c: ModelContext, p: "lmstudio" | "mlx" | "ollama") =>
  p === "lmstudio" ? c.lmstudioModelId : p === "mlx" ? c.mlxModelId : c.ollamaModelId;

// A local server preset works with its address, and a model other than the preset itself also
// needs the server's model id.
function presetUsable(c: ModelContext, preset: "lmstudio" | "mlx" | "ollama", id: string): boolean {
  return filled(presetBase(c, preset)) && (id === `${preset}-local` || filled(presetModel(c, preset)));
}

export function isUsableModel(id: string, c: ModelContext): boolean {
  const endpoint = customEndpointIdOf(id);
  if (endpoint !== null) return c.customEndpoints.some((e) => e.id === endpoint);
  const entry = catalogueEntry(id);
  if (!entry) {
    const preset = localPresetForModel(id);
    if (preset) return presetUsable(c, preset, id);
    // An id the catalogue does not know may be served by the account's gateway or LM Studio.
    return filled(c.apiKeys.torvanel) || presetUsable(c, "lmstudio", "lmstudio-local");
  }
  const provider = entry.provider;
  if (provider === "lmstudio" || provider === "mlx" || provider === "ollama") return presetUsable(c, provider, id);
  if (provider === "openai-compatible") return filled(c.openaiCompatibleBaseURL) && filled(c.openaiCompatibleModelId);
  const key = providerInfo(provider)?.key;
  if (key === "required") return filled(c.apiKeys[provider]);
  return key === "optional" || key === "none";
}

// The model a window starts on: the last one used while it still works, else the default
// model setting (or the automatic choice), leaving a "specific" mode for "auto".
export function initialModel(last: string | null, defaultModelId: string, mode: string, c: ModelContext): { model: string; mode: string | null } {
  if (last && isUsableModel(last, c)) return { model: last, mode: null };
  return { model: defaultModelId.trim() || DEFAULT_MODEL_ID, mode: mode === "specific" ? "auto" : null };
}

// Whether any composer can reach a model: a stored key of a provider that takes one, or a
// configured local or compatible server, or a custom endpoint.
export function hasComposer(c: ModelContext): boolean {
  for (const [provider, key] of Object.entries(c.apiKeys)) if (filled(key) && providerInfo(provider)?.key !== "none") return true;
  if ((["lmstudio", "mlx", "ollama"] as const).some((p) => filled(presetBase(c, p)) && filled(presetModel(c, p)))) return true;
  if (filled(c.openaiCompatibleBaseURL) && filled(c.openaiCompatibleModelId)) return true;
  return c.customEndpoints.some((e) => filled(e.baseURL) && filled(e.modelId));
}

// A keychain that cannot be reached for want of a desktop session bus says so in words, not in
// the bus library's text (which may be a launcher's shell output).
const NO_BUS = /no desktop session bus|dbus-launch|autolaunch|message bus|Could not connect|D-Bus|DBUS_SESSION_BUS_ADDRESS/i;

export function keyringWarning(status: KeychainStatus): string | null {
  if (status.available) return null;
  const cause = NO_BUS.test(status.lastError ?? "")
    ? "no desktop session bus, so the system keychain cannot be reached"
    : (status.lastError ?? "unknown error");
  return `AI keychain is unavailable (${cause}). Provider keys could not be read — reconnect in Settings once the system keychain recovers.`;
}

// The gateway's models.
const MODALITIES = ["text", "image", "video", "audio"] as const;
const THINKING = ["default", "none", "minimal", "low", "medium", "high", "xhigh", "max", "ultracode"] as const;
const SKIPPED = new Set(["torvanel-auto", "torvanel-max"]);

export interface GatewayModel {
  id: string;
  label: string;
  tier: string;
  contextWindow?: number;
  maxOutputTokens?: number;
  provider?: string;
  isFree?: boolean;
  description?: string;
  inputModalities?: string[];
  thinkingLevels?: string[];
}

const WORDS: Record<string, string> = { gpt: "GPT", glm: "GLM", deepseek: "DeepSeek", minimax: "MiniMax", mimo: "MiMo", openai: "OpenAI", ai: "AI" };

export function prettyModelLabel(text: string): string {
  let t = text.trim().replace(/:free$/i, "");
  if (!/\s/.test(t)) t = t.replace(/[-_]+/g, " ");
  const out = t
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => WORDS[w.toLowerCase()] ?? (/^[a-z]/.test(w) ? w[0].toUpperCase() + w.slice(1) : w))
    .join(" ");
  return out || text;
}

// A list of texts, or an object whose `input` is one: known values once each, in order.
export function capabilityList(v: unknown, known: readonly string[]): string[] | undefined {
  const list = Array.isArray(v) ? v : v && typeof v === "object" && Array.isArray((v as { input?: unknown }).input) ? (v as { input: unknown[] }).input : [];
  const out: string[] = [];
  for (const x of list) {
    const s = typeof x === "string" ? x.trim().toLowerCase() : "";
    if (known.includes(s) && !out.includes(s)) out.push(s);
  }
  return out.length ? out : undefined;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

export function parseGatewayModels(body: unknown): GatewayModel[] {
  const data = body && typeof body === "object" ? (body as { data?: unknown }).data : undefined;
  if (!Array.isArray(data)) return [];
  const out: GatewayModel[] = [];
  for (const raw of data) {
    if (!raw || typeof raw !== "object") continue;
    const e = raw as Record<string, unknown>;
    const id = text(e.id);
    if (!id || SKIPPED.has(id)) continue;
    const model: GatewayModel = { id, label: prettyModelLabel(text(e.display_name) ?? id), tier: text(e.tier) ?? "Model" };
    const extra: Partial<GatewayModel> = {
      contextWindow: num(e.context_window),
      maxOutputTokens: num(e.max_output_tokens),
      provider: text(e.provider) ?? text(e.owned_by),
      isFree: typeof e.is_free === "boolean" ? e.is_free : undefined,
      description: text(e.description),
      inputModalities: capabilityList(e.input_modalities ?? e.modalities, MODALITIES),
      thinkingLevels: capabilityList(e.thinking_levels ?? e.reasoning_levels, THINKING),
    };
    for (const [k, v] of Object.entries(extra)) if (v !== undefined) (model as unknown as Record<string, unknown>)[k] = v;
    out.push(model);
  }
  return out;
}

// Reads the gateway's list and adds its models to the catalogue beside those already added.
export async function loadGatewayModels(apiV1: string, fetchImpl: typeof fetch = fetch): Promise<GatewayModel[]> {
  let models: GatewayModel[];
  try {
    const res = await fetchImpl(`${apiV1}/models`);
    if (!res.ok) return [];
    models = parseGatewayModels(await res.json());
  } catch {
    return [];
  }
  if (models.length) {
    const entries: ModelEntry[] = models.map((m) => ({ ...gatewayEntry(m.id), label: m.label, description: `${m.label} — Torvanel gateway registry.` }));
    registerExtraModels([...extraModelList(), ...entries]);
  }
  return models;
}
