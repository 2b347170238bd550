// The router's weighted score of a model for a turn. Pure: the same inputs always give the
// same pick.
import type { Capabilities } from "../models/catalogue";

export type Tier = "fast" | "balanced" | "premium" | "specialized";
export type RouterMode = "auto" | "max";

export interface ScoredModel {
  id: string;
  tier: Tier;
  cost: number;
  latency: number;
  quality: number;
  reliability: number;
}

export interface ScoringInputs {
  complexity?: number;
  tokenEstimate?: number;
  needsTools?: boolean;
  contextWindow?: number;
}

interface FullInputs {
  complexity: number;
  tokenEstimate: number;
  needsTools: boolean;
  contextWindow: number;
  repoSize: number;
  successRate: Readonly<Record<string, number>>;
  providerHealth: Readonly<Record<string, number>>;
  latencyBudget: number;
  quota: number | { remaining: number; limit: number };
  computeLoad: number;
  taskStage: "plan" | "act" | "verify";
}

export interface Weights {
  quality: number;
  cost: number;
  latency: number;
  reliability: number;
}

export const WEIGHTS: Readonly<Record<RouterMode, Weights>> = {
  auto: { quality: 0.45, cost: 0.3, latency: 0.15, reliability: 0.3 },
  max: { quality: 0.7, cost: 0.05, latency: 0.1, reliability: 0.25 },
};

export function scoredForm(id: string, capabilities: Capabilities): ScoredModel {
  return {
    id,
    tier: "balanced",
    cost: 1 - capabilities.cost / 5,
    latency: 1 - capabilities.speed / 5,
    quality: capabilities.intelligence / 5,
    reliability: 0.8,
  };
}

function fullInputs(inputs: ScoringInputs = {}): FullInputs {
  return {
    complexity: inputs.complexity ?? 0.5,
    tokenEstimate: inputs.tokenEstimate ?? 4000,
    needsTools: inputs.needsTools ?? true,
    contextWindow: inputs.contextWindow ?? 32000,
    repoSize: 500,
    successRate: {},
    providerHealth: {},
    latencyBudget: 8000,
    quota: 1,
    computeLoad: 0.3,
    taskStage: "act",
  };
}

const clamp = (x: number) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);

function quotaRatio(quota: FullInputs["quota"]): number {
  if (typeof quota === "number") return clamp(quota);
  return quota.limit <= 0 ? 1 : clamp(quota.remaining / quota.limit);
}

export function scoreModel(model: ScoredModel, weights: Weights, given: ScoringInputs = {}): number {
  const x = fullInputs(given);
  const quality = clamp(model.quality);
  const success = clamp(x.successRate[model.id] ?? 0.5);
  const q = clamp(((quality + success) / 2) * (0.7 + 0.3 * (1 - x.complexity * (1 - quality) * 0.3)));

  const c = clamp(clamp(model.cost) * (0.6 + 0.4 * clamp(x.tokenEstimate / 100000)) * (1 + (1 - quotaRatio(x.quota)) * 0.5) * (x.repoSize > 1000 ? 1.1 : 1));

  const budgetFactor = x.latencyBudget < 2000 ? 1.3 : x.latencyBudget < 5000 ? 1.1 : 1;
  const stageFactor = x.taskStage === "act" && x.latencyBudget < 3000 ? 1.2 : 1;
  let l = clamp(clamp(model.latency) * (1 + clamp(x.computeLoad) * 0.4) * budgetFactor * stageFactor);
  if (model.tier === "fast") {
    if (x.needsTools) l = clamp(l * 1.15);
    if (x.contextWindow > 32000) l = clamp(l * 1.1);
  }
  if (x.contextWindow > 100000 && model.tier !== "premium" && model.tier !== "specialized") l = clamp(l * 1.2);

  const r = clamp(clamp(model.reliability) * clamp(x.providerHealth[model.id] ?? 1));

  return weights.quality * q - weights.cost * c - weights.latency * l + weights.reliability * r;
}

// The best-scoring id; the earlier one stays on equal scores. Null for an empty list.
export function pickBest(models: readonly ScoredModel[], weights: Weights, inputs: ScoringInputs = {}): string | null {
  let best: string | null = null;
  let bestScore = -Infinity;
  for (const model of models) {
    const score = scoreModel(model, weights, inputs);
    if (score > bestScore) {
      best = model.id;
      bestScore = score;
    }
  }
  return best;
}
