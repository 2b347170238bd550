// The request of a native agent turn as the page fills it, and the pieces it is built from:
// the effective model, the provider of a model id, the messages in the back end's shape, the
// allowed roots of a space-less chat and the fallback models. Pure: the caller gathers the
// inputs from the stores.
import type { CustomEndpoint, PermissionMode, Settings } from "../../../../platform/settings/schema";
import { catalogueEntry, customEndpointIdOf, localPresetForModel } from "../models/catalogue";
import type { ModelMode } from "../store/models";
import type { PageMessage } from "../store/types";
import { STEER_PART } from "./turnWriter";

export const ACP_PREFIX = "acp:";
// The back end's result for a call the user refused at its approval: the call never ran.
export const USER_DENIED_TEXT = "Permission denied by user.";
export const SELF_ACP_AGENT = "torvanel-self";
export const SAFE_PERMISSION_MODE: PermissionMode = "approve-safe";

export interface HarnessToolCall {
  id: string;
  name: string;
  arguments: Record<string, unknown>;
}
export interface HarnessMessage {
  role: "user" | "assistant" | "tool";
  content: string;
  toolCalls?: HarnessToolCall[];
  toolCallId?: string;
  name?: string;
  images?: Array<{ mediaType: string; url: string }>;
}

export type LocalSettings = Pick<
  Settings,
  | "lmstudioBaseURL"
  | "lmstudioModelId"
  | "mlxBaseURL"
  | "mlxModelId"
  | "ollamaBaseURL"
  | "ollamaModelId"
  | "openaiCompatibleBaseURL"
  | "customEndpoints"
  | "openrouterModelId"
>;

export interface HarnessStartTurnRequest {
  sessionId: string;
  modelId: string;
  botId?: string;
  provider?: string;
  messages: HarnessMessage[];
  workspaceRoot?: string;
  allowedRoots: string[];
  permissionMode: PermissionMode;
  compactionMode: "balanced";
  thinkingLevel?: string;
  systemPrompt?: string;
  localSettings: LocalSettings;
  apiKeyOverride?: string;
  providerKeys: Record<string, string>;
  lanePolicy: string;
  laneModels: string[];
  fallbackModels: string[];
  teamEnabled: boolean;
  maxSubagentDepth: number;
}

// What a bot contributes to its sessions' turns (bots come with their own store later).
export interface BotTurnSettings {
  modelId?: string;
  permissionMode?: PermissionMode;
  teamEnabled?: boolean;
}

// ---- effective model ----

export interface ModelChoice {
  mode: ModelMode;
  selectedModelId: string;
  sessionModel?: string;
  botModelId?: string;
}

export function effectiveModelId(choice: ModelChoice, router: { auto(): string; max(): string }): string {
  if (choice.botModelId && choice.mode !== "specific") return choice.botModelId;
  const pick = (value: string) => (value === "max" ? router.max() : value === "auto" ? router.auto() : value);
  if (choice.sessionModel) return pick(choice.sessionModel);
  if (choice.mode === "max" || choice.mode === "auto") return pick(choice.mode);
  return choice.selectedModelId;
}

// "acp:<agent>" runs an outside agent; "acp:" alone is the product's own.
export function acpAgentOf(modelId: string): string | null {
  if (!modelId.startsWith(ACP_PREFIX)) return null;
  return modelId.slice(ACP_PREFIX.length).trim() || SELF_ACP_AGENT;
}

// ---- provider ----

// The catalogue's provider (custom endpoints and local presets included); the product's own
// provider for its router ids; else none.
export function resolveProvider(modelId: string, endpoints: readonly CustomEndpoint[]): string | null {
  const endpoint = customEndpointIdOf(modelId);
  if (endpoint !== null && endpoints.some((e) => e.id === endpoint)) return "openai-compatible";
  const entry = catalogueEntry(modelId);
  if (entry) return entry.provider;
  const preset = localPresetForModel(modelId);
  if (preset) return preset;
  if (modelId === "auto" || modelId === "max" || modelId.startsWith("torvanel")) return "torvanel";
  return null;
}

// ---- messages ----

interface AnyPart {
  type?: string;
  text?: unknown;
  mediaType?: unknown;
  url?: unknown;
  toolName?: unknown;
  toolCallId?: unknown;
  input?: unknown;
  output?: unknown;
  errorText?: unknown;
  state?: unknown;
  data?: unknown;
}

const isToolPart = (p: AnyPart) => p.type === "dynamic-tool" || (typeof p.type === "string" && p.type.startsWith("tool-"));

function toolResultContent(part: AnyPart): string {
  if (part.state === "output-denied") return USER_DENIED_TEXT;
  if (part.state === "output-error") return `ERROR: ${typeof part.errorText === "string" && part.errorText ? part.errorText : "Tool failed"}`;
  if (typeof part.output === "string") return part.output;
  if (part.output === undefined || part.output === null) return "ok";
  try {
    return JSON.stringify(part.output) ?? "ok";
  } catch {
    return "ok";
  }
}

// A reply that took steers is split where it took each one, as the turn gave it to the model:
// the reply so far, its tool results, then the steer as the user's words.
export function toHarnessMessages(messages: readonly PageMessage[]): HarnessMessage[] {
  const out: HarnessMessage[] = [];
  for (const message of messages) {
    const role = message.role === "assistant" ? "assistant" : "user";
    let texts: string[] = [];
    let images: Array<{ mediaType: string; url: string }> = [];
    let calls: HarnessToolCall[] = [];
    let results: HarnessMessage[] = [];
    const flush = () => {
      if (role === "assistant" && calls.length) {
        out.push({ role, content: texts.join("\n"), toolCalls: calls });
        out.push(...results);
      } else if (texts.length || images.length) {
        out.push(images.length ? { role, content: texts.join("\n"), images } : { role, content: texts.join("\n") });
      }
      texts = [];
      images = [];
      calls = [];
      results = [];
    };
    for (const part of (message.parts ?? []) as AnyPart[]) {
      if (part.type === "text" && typeof part.text === "string" && part.text.trim()) texts.push(part.text);
      else if (part.type === "file" && typeof part.mediaType === "string" && part.mediaType.startsWith("image/") && typeof part.url === "string" && part.url)
        images.push({ mediaType: part.mediaType, url: part.url });
      else if (isToolPart(part)) {
        const name = typeof part.toolName === "string" && part.toolName ? part.toolName : part.type === "dynamic-tool" ? "tool" : part.type!.slice(5) || "tool";
        const id = typeof part.toolCallId === "string" && part.toolCallId ? part.toolCallId : `call_${calls.length}`;
        const input = part.input && typeof part.input === "object" && !Array.isArray(part.input) ? (part.input as Record<string, unknown>) : {};
        calls.push({ id, name, arguments: input });
        if (part.state === "output-available" || part.state === "output-error" || part.state === "output-denied")
          results.push({ role: "tool", toolCallId: id, name, content: toolResultContent(part) });
      } else if (role === "assistant") {
        const steer = steerText(part);
        if (steer === null) continue;
        flush();
        out.push({ role: "user", content: steer });
      }
    }
    flush();
  }
  return out;
}

// The text of a steer part, or null for any other part.
export function steerText(part: { type?: unknown; data?: unknown }): string | null {
  if (part.type !== STEER_PART || !part.data || typeof part.data !== "object") return null;
  const text = (part.data as { text?: unknown }).text;
  return typeof text === "string" && text.trim() ? text : null;
}

// The last user message's text, trimmed.
export function lastUserPrompt(messages: readonly PageMessage[]): string {
  const last = [...messages].reverse().find((m) => m.role === "user");
  return textOf(last).trim();
}

export function textOf(message: PageMessage | undefined): string {
  if (!message) return "";
  const texts = ((message.parts ?? []) as AnyPart[]).filter((p) => p.type === "text" && typeof p.text === "string").map((p) => p.text as string);
  if (texts.length) return texts.join("\n");
  const content = (message as { content?: unknown }).content;
  return typeof content === "string" ? content : "";
}

// ---- roots ----

const rootKey = (path: string) => path.replace(/[\\/]+$/, "").toLowerCase();

// The global folders, then every space's root; the first form of a duplicate is kept.
export function spaceLessRoots(globalDirs: readonly string[], spaceRoots: ReadonlyArray<string | null | undefined>): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of [...globalDirs, ...spaceRoots]) {
    const root = typeof raw === "string" ? raw.trim() : "";
    if (!root) continue;
    const key = rootKey(root);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(root);
  }
  return out;
}

// ---- keys and fallbacks ----

export interface KeyInputs {
  apiKeys: Record<string, string | null | undefined>;
  customEndpointKeys: Record<string, string>;
  accountToken: string | null;
}

export function providerKeyMap(keys: KeyInputs): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [provider, key] of Object.entries(keys.apiKeys)) {
    const trimmed = typeof key === "string" ? key.trim() : "";
    if (trimmed) out[provider] = trimmed;
  }
  const token = keys.accountToken?.trim();
  if (token) out.torvanel = token;
  return out;
}

export function apiKeyFor(provider: string | null, modelId: string, keys: KeyInputs): string | undefined {
  if (!provider) return undefined;
  const endpoint = customEndpointIdOf(modelId);
  const stored = endpoint !== null ? keys.customEndpointKeys[endpoint] : keys.apiKeys[provider];
  const trimmed = typeof stored === "string" ? stored.trim() : "";
  if (trimmed) return trimmed;
  if (provider === "torvanel") return keys.accountToken?.trim() || undefined;
  return undefined;
}

export function fallbackModels(settings: Pick<LocalSettings, "customEndpoints" | "ollamaModelId" | "lmstudioModelId">, keys: KeyInputs): string[] {
  const out: string[] = [];
  for (const e of settings.customEndpoints ?? []) if (e.baseURL?.trim() && e.modelId?.trim()) out.push(`compat-${e.id}`);
  if (settings.ollamaModelId?.trim()) out.push(`ollama:${settings.ollamaModelId.trim()}`);
  if (settings.lmstudioModelId?.trim()) out.push(`lmstudio:${settings.lmstudioModelId.trim()}`);
  const has = (p: string) => !!(typeof keys.apiKeys[p] === "string" && keys.apiKeys[p]!.trim());
  if (has("openai")) out.push("gpt-5.6");
  if (has("anthropic")) out.push("claude-sonnet-5");
  if (has("deepseek")) out.push("deepseek-v4-pro");
  if (has("nous")) out.push("stepfun/step-3.7-flash");
  return out;
}

// Never "full" by default: a turn asks before risky actions unless the user chose otherwise.
export function turnPermissionMode(bot: BotTurnSettings | null, preference: unknown): PermissionMode {
  const valid = (v: unknown): v is PermissionMode => v === "ask" || v === "approve-safe" || v === "full";
  if (bot && valid(bot.permissionMode)) return bot.permissionMode;
  if (valid(preference)) return preference;
  return SAFE_PERMISSION_MODE;
}

export function joinSystemPrompt(pieces: ReadonlyArray<string | null | undefined>): string | undefined {
  const kept = pieces.map((p) => (typeof p === "string" ? p.trim() : "")).filter(Boolean);
  return kept.length ? kept.join("\n\n") : undefined;
}

// ---- the request ----

export interface TurnInputs {
  sessionId: string;
  modelId: string;
  botId?: string;
  bot: BotTurnSettings | null;
  messages: readonly PageMessage[];
  workspaceRoot: string | null;
  allowedRoots: string[];
  settings: LocalSettings & { permissionMode?: unknown; maxSubagentDepth?: number };
  mode: ModelMode;
  thinkingLevel: string;
  keys: KeyInputs;
  systemPromptPieces: ReadonlyArray<string | null | undefined>;
  laneModels: string[];
}

export function localSettingsOf(s: LocalSettings): LocalSettings {
  return {
    lmstudioBaseURL: s.lmstudioBaseURL,
    lmstudioModelId: s.lmstudioModelId,
    mlxBaseURL: s.mlxBaseURL,
    mlxModelId: s.mlxModelId,
    ollamaBaseURL: s.ollamaBaseURL,
    ollamaModelId: s.ollamaModelId,
    openaiCompatibleBaseURL: s.openaiCompatibleBaseURL,
    customEndpoints: s.customEndpoints ?? [],
    openrouterModelId: s.openrouterModelId,
  };
}

export function buildTurnRequest(input: TurnInputs): HarnessStartTurnRequest {
  const provider = resolveProvider(input.modelId, input.settings.customEndpoints ?? []);
  const request: HarnessStartTurnRequest = {
    sessionId: input.sessionId,
    modelId: input.modelId,
    messages: toHarnessMessages(input.messages),
    allowedRoots: input.allowedRoots,
    permissionMode: turnPermissionMode(input.bot, input.settings.permissionMode),
    compactionMode: "balanced",
    localSettings: localSettingsOf(input.settings),
    providerKeys: providerKeyMap(input.keys),
    lanePolicy: input.mode === "auto" || input.mode === "max" ? input.mode : "inherit",
    laneModels: input.mode === "specific" ? [] : input.laneModels,
    fallbackModels: fallbackModels(input.settings, input.keys),
    teamEnabled: input.bot?.teamEnabled ?? true,
    maxSubagentDepth: typeof input.settings.maxSubagentDepth === "number" ? input.settings.maxSubagentDepth : 2,
  };
  if (input.botId) request.botId = input.botId;
  if (provider) request.provider = provider;
  if (input.workspaceRoot) request.workspaceRoot = input.workspaceRoot;
  if (input.mode === "specific" && input.thinkingLevel && input.thinkingLevel !== "default") request.thinkingLevel = input.thinkingLevel;
  const system = joinSystemPrompt(input.systemPromptPieces);
  if (system) request.systemPrompt = system;
  const key = apiKeyFor(provider, input.modelId, input.keys);
  if (key) request.apiKeyOverride = key;
  return request;
}
