// Picks the model for modes `auto` and `max` among the models the user can use (own keys,
// custom endpoints, configured local servers); asks the product's cloud for a routing hint in
// the background, keeps rate-limited models out for five minutes, and names the lane models
// that parallel sub-agents may use.
import { apiV1 } from "../../../../platform/apiBase";
import { now } from "../../../../platform/clock";
import type { CustomEndpoint } from "../../../../platform/settings/schema";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { customEndpointEntry, customEndpointIdOf, isKnownPriceProvider, MODEL_CATALOGUE, providerPrice, type ModelEntry } from "../models/catalogue";
import { getAccountToken } from "../models/keys";
import { localProxyFetch, type FetchFn } from "../models/proxyFetch";
import { useChatStore } from "../store";
import { pickBest, scoredForm, WEIGHTS, type RouterMode, type ScoringInputs } from "./scoring";

export const RATE_LIMIT_MS = 300_000;
export const HINT_TTL_MS = 60_000;
export const HINT_TIMEOUT_MS = 3000;
const MAX_LANES = 8;

const rateLimits = new Map<string, number>();
const hints = new Map<string, { modelId: string; ts: number }>();
let hintFetch: FetchFn = localProxyFetch;
// Hints asked for before a reset are not kept.
let generation = 0;

// Test seams.
export function setRouteHintFetch(fn: FetchFn | null): void {
  hintFetch = fn ?? localProxyFetch;
}
export function resetRouter(): void {
  generation++;
  rateLimits.clear();
  hints.clear();
}

function endpoints(): readonly CustomEndpoint[] {
  const list = usePreferencesStore.getState().customEndpoints;
  return Array.isArray(list) ? list : [];
}

const trimSlash = (url: string) => url.trim().replace(/\/+$/, "");
const baseKey = (baseURL: string) => `base:${trimSlash(baseURL)}`;

function limited(key: string, at: number): boolean {
  const until = rateLimits.get(key);
  if (until === undefined) return false;
  if (at <= until) return true;
  rateLimits.delete(key);
  return false;
}

function isRateLimited(id: string, at = now()): boolean {
  const own = limited(id, at);
  const endpointId = customEndpointIdOf(id);
  if (endpointId === null) return own;
  const endpoint = endpoints().find((e) => e.id === endpointId);
  const viaBase = endpoint ? limited(baseKey(endpoint.baseURL), at) : false;
  return own || viaBase;
}

export function markRateLimited(modelId: string): void {
  const until = now() + RATE_LIMIT_MS;
  rateLimits.set(modelId, until);
  const endpointId = customEndpointIdOf(modelId);
  if (endpointId === null) return;
  const endpoint = endpoints().find((e) => e.id === endpointId);
  if (endpoint && endpoint.baseURL.trim()) rateLimits.set(baseKey(endpoint.baseURL), until);
}

const LOCAL_SERVER_SETTINGS = {
  lmstudio: ["lmstudioBaseURL", "lmstudioModelId"],
  ollama: ["ollamaBaseURL", "ollamaModelId"],
  mlx: ["mlxBaseURL", "mlxModelId"],
} as const;

export function getByokEligibleModels(): ModelEntry[] {
  const out: ModelEntry[] = [];
  const seen = new Set<string>();
  const at = now();
  const add = (entry: ModelEntry) => {
    if (seen.has(entry.id) || isRateLimited(entry.id, at)) return;
    seen.add(entry.id);
    out.push(entry);
  };
  try {
    const { apiKeys, customEndpointKeys } = useChatStore.getState();
    for (const endpoint of endpoints()) {
      if (customEndpointKeys[endpoint.id] || endpoint.baseURL?.trim()) add(customEndpointEntry(endpoint.id, endpoint));
    }
    const prefs = usePreferencesStore.getState() as unknown as Record<string, unknown>;
    const filled = (name: string) => typeof prefs[name] === "string" && (prefs[name] as string).trim() !== "";
    for (const entry of MODEL_CATALOGUE) {
      const key = (apiKeys as Record<string, string | null>)[entry.provider];
      const local = (LOCAL_SERVER_SETTINGS as Record<string, readonly string[]>)[entry.provider];
      if ((typeof key === "string" && key.trim() !== "") || (local && local.every(filled))) add(entry);
    }
  } catch {
    // the candidates found so far
  }
  return out;
}

const scored = (candidates: readonly ModelEntry[]) => candidates.map((c) => scoredForm(c.id, c.capabilities));

export function selectAutoModelLocal(candidates: readonly ModelEntry[], inputs?: ScoringInputs): string {
  return pickBest(scored(candidates), WEIGHTS.auto, inputs) ?? MODEL_CATALOGUE[0].id;
}

export function selectMaxModelLocal(candidates: readonly ModelEntry[], inputs?: ScoringInputs): string {
  return pickBest(scored(candidates), WEIGHTS.max, inputs) ?? MODEL_CATALOGUE[0].id;
}

// Without an account nothing is sent to the product's cloud: which models the user has, and
// what they ask, stay on this machine, and the local pick is the answer.
async function requestHint(body: Record<string, unknown>): Promise<string | null> {
  const token = getAccountToken();
  if (!token) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), HINT_TIMEOUT_MS);
  try {
    const headers: Record<string, string> = { "Content-Type": "application/json", Authorization: `Bearer ${token}` };
    const response = await hintFetch(`${apiV1()}/route-model`, {
      method: "POST",
      headers,
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    if (!response.ok) return null;
    const answer = (await response.json()) as { modelId?: unknown };
    return typeof answer?.modelId === "string" && answer.modelId !== "" ? answer.modelId : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

function select(mode: RouterMode, inputs: ScoringInputs | undefined): string {
  const candidates = getByokEligibleModels();
  if (candidates.length === 0) return mode === "max" ? "torvanel-max" : "torvanel-auto";
  const ids = candidates.map((c) => c.id);
  const key = `${mode}:${ids.join(",")}`;
  const cached = hints.get(key);
  if (cached && now() - cached.ts < HINT_TTL_MS) return cached.modelId;
  const asked = generation;
  void requestHint({ mode, models: ids, inputs: inputs ?? {} }).then((modelId) => {
    if (modelId && asked === generation) hints.set(key, { modelId, ts: now() });
  });
  return mode === "max" ? selectMaxModelLocal(candidates, inputs) : selectAutoModelLocal(candidates, inputs);
}

export const selectAutoModel = (inputs?: ScoringInputs) => select("auto", inputs);
export const selectMaxModel = (inputs?: ScoringInputs) => select("max", inputs);

export async function getNextBestModelExcluding(modelId: string, mode: string): Promise<string | null> {
  const rest = getByokEligibleModels().filter((c) => c.id !== modelId);
  if (rest.length === 0) return null;
  const hinted = await requestHint({ mode, models: rest.map((c) => c.id), excludeModelId: modelId });
  if (hinted) return hinted;
  return mode === "max" ? selectMaxModelLocal(rest) : selectAutoModelLocal(rest);
}

const pricePerMillion = (provider: string) => (isKnownPriceProvider(provider) ? providerPrice(provider).input + providerPrice(provider).output : Infinity);

export function laneModelsFor(mode: string): string[] {
  if (mode !== "auto" && mode !== "max") return [];
  const tools = MODEL_CATALOGUE.filter((e) => e.tags?.includes("tools"));
  let pool = tools;
  if (mode === "max") {
    const strong = tools.filter((e) => e.capabilities.intelligence >= 4);
    if (strong.length) pool = strong;
  }
  return [...pool]
    .sort((a, b) => pricePerMillion(a.provider) - pricePerMillion(b.provider) || b.capabilities.intelligence - a.capabilities.intelligence)
    .slice(0, MAX_LANES)
    .map((e) => e.id);
}
