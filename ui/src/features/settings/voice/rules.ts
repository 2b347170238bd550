// What the Voice & Speech page shows while a model downloads, the machine it recommends for
// before the back end answers, and the clean-up model picker's entries.
import { MODEL_CATALOGUE, PROVIDERS, providerNeedsKey, type ApiKeys } from "../../chat";
import type { SystemSpecs } from "../../../platform/native/replies/audio";
import { isConfigured, type PickerGroup, type PickerEntry, type ProviderSettings } from "../models/rules";

export type MachineSpecs = SystemSpecs;

// The browser's guess: its memory and core counts when it reports them, else 8 GB and 4 cores.
export function browserSpecs(nav: { deviceMemory?: unknown; hardwareConcurrency?: unknown } = typeof navigator === "undefined" ? {} : navigator): MachineSpecs {
  const memory = typeof nav.deviceMemory === "number" && nav.deviceMemory > 0 ? nav.deviceMemory : 8;
  const cores = typeof nav.hardwareConcurrency === "number" && nav.hardwareConcurrency > 0 ? nav.hardwareConcurrency : 4;
  return { totalRamGb: memory, cpuCores: cores, os: "unknown", arch: "unknown", hasGpu: false };
}

// A download's progress: the percentage, or "Downloading…" with a quarter bar when the size is unknown.
export function progressView(percent: number | null): { text: string; bar: number } {
  if (percent === null || !Number.isFinite(percent)) return { text: "Downloading…", bar: 25 };
  const n = Math.max(0, Math.min(100, Math.round(percent)));
  return { text: `${n}%`, bar: n };
}

export const percentOf = (payload: unknown): number | null => {
  const p = (payload as { percent?: unknown } | null)?.percent;
  return typeof p === "number" && Number.isFinite(p) ? p : null;
};

export interface CleanupGroup extends PickerGroup {
  noKey: boolean;
}

// Every catalogue model but the generic custom entry, the first model of each connected local
// server, then the filled-in endpoints; the first of repeated ids wins.
export function cleanupGroups(keys: Partial<ApiKeys>, s: ProviderSettings): CleanupGroup[] {
  const entries: PickerEntry[] = [];
  const seen = new Set<string>();
  const push = (e: PickerEntry) => {
    if (seen.has(e.id)) return;
    seen.add(e.id);
    entries.push(e);
  };
  for (const m of MODEL_CATALOGUE)
    if (m.id !== "openai-compatible-custom") push({ id: m.id, provider: m.provider, label: m.label, description: m.description });
  for (const p of PROVIDERS)
    if ((p.id === "lmstudio" || p.id === "mlx" || p.id === "ollama") && isConfigured(p.id, keys, s)) {
      const first = MODEL_CATALOGUE.find((m) => m.provider === p.id);
      if (first) push({ id: first.id, provider: p.id, label: first.label, description: first.description });
    }
  for (const e of s.customEndpoints)
    if (e.baseURL.trim() && e.modelId.trim())
      push({ id: `compat-${e.id}`, provider: "openai-compatible", label: e.name.trim() || e.modelId, description: e.modelId });
  return PROVIDERS.map((p) => ({
    provider: p.id,
    label: p.label,
    connected: true,
    noKey: providerNeedsKey(p.id) && !keys[p.id],
    entries: entries.filter((e) => e.provider === p.id),
  })).filter((g) => g.entries.length > 0);
}

export function currentCleanupEntry(provider: string, modelId: string, groups: readonly CleanupGroup[]): PickerEntry | null {
  const all = groups.flatMap((g) => g.entries);
  if (provider === "openai-compatible" && modelId.startsWith("compat-")) return all.find((e) => e.id === modelId) ?? all[0] ?? null;
  return all.find((e) => e.provider === provider && e.id === modelId) ?? all.find((e) => e.id === modelId) ?? all[0] ?? null;
}
