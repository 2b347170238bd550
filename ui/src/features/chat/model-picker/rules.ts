// The model picker's rules: its entries and provider groups, the value it shows for a chat,
// what a choice changes, and the effort levels with their English and German texts.

export interface PickerEntry {
  id: string;
  label: string;
  badge?: string;
  provider?: string;
}

const AUTO: PickerEntry = { id: "auto", label: "Auto", badge: "Smart routing" };
const MAX: PickerEntry = { id: "max", label: "Max", badge: "Best quality" };

const own = (provider: string, rows: [string, string][]): PickerEntry[] => rows.map(([id, label]) => ({ id, label, provider }));
export const BUILT_IN_ENTRIES: readonly PickerEntry[] = [
  AUTO,
  MAX,
  ...own("OpenAI", [
    ["gpt-6.2-astra", "GPT-6.2 Astra"],
    ["gpt-6.2-sol", "GPT-6.2 Sol"],
    ["gpt-6-luna", "GPT-6 Luna"],
    ["gpt-6.1-terra", "GPT-6.1 Terra"],
  ]),
  ...own("Anthropic", [
    ["claude-opus-5.5", "Claude Opus 5.5"],
    ["claude-sonnet-5.5", "Claude Sonnet 5.5"],
    ["claude-haiku-5.5", "Claude Haiku 5.5"],
  ]),
  ...own("Google", [
    ["gemini-4-neon", "Gemini 4 Neon"],
    ["gemini-4-hydrogen", "Gemini 4 Hydrogen"],
    ["gemini-3.8-flash", "Gemini 3.8 Flash"],
  ]),
  ...own("DeepSeek", [
    ["deepseek-v4.1-flash:free", "DeepSeek V4.1 Flash"],
    ["deepseek-v4-pro", "DeepSeek V4 Pro"],
  ]),
  ...own("Moonshot", [
    ["kimi-k3.1-pro", "Kimi K3.1 Pro"],
    ["kimi-k3", "Kimi K3"],
  ]),
  ...own("Xiaomi", [
    ["mimo-v2.6-pro", "MiMo V2.6 Pro"],
    ["mimo-v2.6-flash", "MiMo V2.6 Flash"],
  ]),
  ...own("MiniMax", [
    ["minimax-m3", "MiniMax M3"],
    ["minimax-m3.1-flash", "MiniMax M3.1 Flash"],
  ]),
  ...own("Z.ai", [
    ["glm-5.3", "GLM-5.3"],
    ["glm-5.3-flash", "GLM-5.3-Flash"],
  ]),
];

// Auto and Max, then the registry's models without those two and without repeated ids; the
// built-in list when the registry has none.
export function pickerEntries(models: readonly { id: string; label: string; provider?: string }[]): PickerEntry[] {
  if (!models.length) return [...BUILT_IN_ENTRIES];
  const seen = new Set(["auto", "max"]);
  const rest: PickerEntry[] = [];
  for (const m of models) {
    if (seen.has(m.id)) continue;
    seen.add(m.id);
    rest.push(m.provider ? { id: m.id, label: m.label, provider: m.provider } : { id: m.id, label: m.label });
  }
  return [AUTO, MAX, ...rest];
}

export const PROVIDER_ORDER = ["OpenAI", "Anthropic", "Google", "DeepSeek", "Moonshot", "Xiaomi", "MiniMax", "Z.ai"] as const;
const PREFIXES: [RegExp, string][] = [
  [/^(gpt|o1|o3|o4)/i, "OpenAI"],
  [/^claude/i, "Anthropic"],
  [/^gemini/i, "Google"],
  [/^deepseek/i, "DeepSeek"],
  [/^kimi/i, "Moonshot"],
  [/^mimo/i, "Xiaomi"],
  [/^minimax/i, "MiniMax"],
  [/^glm/i, "Z.ai"],
];

export function providerOf(entry: PickerEntry): string {
  if (entry.provider) return entry.provider;
  return PREFIXES.find(([re]) => re.test(entry.id))?.[1] ?? "Other";
}

// One group per provider: the known ones in their order, then the others as first met.
export function groupByProvider(entries: readonly PickerEntry[]): { provider: string; entries: PickerEntry[] }[] {
  const groups = new Map<string, PickerEntry[]>();
  for (const e of entries) {
    if (e.id === "auto" || e.id === "max") continue;
    const p = providerOf(e);
    groups.set(p, [...(groups.get(p) ?? []), e]);
  }
  const known = PROVIDER_ORDER.filter((p) => groups.has(p));
  const others = [...groups.keys()].filter((p) => !(PROVIDER_ORDER as readonly string[]).includes(p));
  return [...known, ...others].map((provider) => ({ provider, entries: groups.get(provider)! }));
}

export type ModelMode = "auto" | "max" | "specific";
export interface ModelChoiceState {
  modelMode: ModelMode;
  selectedModelId: string;
  sessionModel: Record<string, string>;
}

export function shownValue(s: ModelChoiceState, sessionId: string | null): string {
  const chosen = sessionId ? s.sessionModel[sessionId] : undefined;
  if (chosen) return chosen;
  return s.modelMode === "specific" ? s.selectedModelId : s.modelMode;
}

export interface ModelChoiceSetters {
  setModelMode(mode: ModelMode): void;
  setSelectedModelId(id: string): void;
  setSessionModel(session: string, id: string): void;
}

export function choose(id: string, sessionId: string | null, set: ModelChoiceSetters): void {
  if (id === "auto" || id === "max") set.setModelMode(id);
  else {
    set.setModelMode("specific");
    set.setSelectedModelId(id);
  }
  if (sessionId) set.setSessionModel(sessionId, id);
}

// ---- effort ----

export const EFFORT_LEVELS = ["low", "medium", "high", "xhigh", "max", "ultracode"] as const;
export const SLIDER_LEVELS = ["default", ...EFFORT_LEVELS] as const;
export type EffortLevel = (typeof SLIDER_LEVELS)[number];
export const RECOMMENDED_LEVEL: EffortLevel = "medium";

const LABELS: Record<EffortLevel, [string, string]> = {
  default: ["Default", "Standard"],
  low: ["Low", "Niedrig"],
  medium: ["Medium", "Mittel"],
  high: ["High", "Hoch"],
  xhigh: ["Extra", "Extra"],
  max: ["Max", "Max"],
  ultracode: ["Ultracode", "Ultracode"],
};

const TEXTS = {
  effort: ["Effort", "Aufwand"],
  faster: ["Faster", "Schneller"],
  smarter: ["Smarter", "Intelligenter"],
  recommended: ["Recommended", "Empfohlen"],
  about: ["About effort", "Über Aufwand"],
  note: [
    "Higher effort thinks longer before answering. Ultracode also lets the agent plan multi-agent workflows on its own.",
    "Mehr Aufwand heißt längeres Nachdenken vor der Antwort. Ultracode lässt den Agenten zusätzlich eigenständig Multi-Agent-Workflows planen.",
  ],
  default: ["Default", "Standard"],
  modelDefault: ["Model default", "Modellstandard"],
} as const;

const german = (lang: string | undefined) => (lang ?? "").toLowerCase().startsWith("de");
export const levelLabel = (level: EffortLevel, lang?: string) => LABELS[level][german(lang) ? 1 : 0];
export function sliderTexts(lang?: string): { [K in keyof typeof TEXTS]: string } {
  const i = german(lang) ? 1 : 0;
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[i]])) as { [K in keyof typeof TEXTS]: string };
}

// The English label of a model's stored level; "Default" when none is stored.
export function effortLabelOf(levels: Record<string, string>, modelId: string): string {
  const level = levels[modelId];
  return level && level in LABELS ? LABELS[level as EffortLevel][0] : "Default";
}

// The level index a key moves to; null for keys the slider does not take.
export function levelForKey(key: string, index: number, count: number): number | null {
  const last = count - 1;
  switch (key) {
    case "ArrowRight":
    case "ArrowUp":
      return Math.min(last, index + 1);
    case "ArrowLeft":
    case "ArrowDown":
      return Math.max(0, index - 1);
    case "Home":
    case "PageDown":
      return 0;
    case "End":
    case "PageUp":
      return last;
    default:
      return null;
  }
}

// Where level i sits on a track of `width` px with a 16 px thumb.
export const levelPosition = (i: number, count: number, width: number) => 8 + ((width - 16) * i) / Math.max(1, count - 1);
export function nearestLevel(x: number, count: number, width: number): number {
  const span = Math.max(1, width - 16);
  return Math.max(0, Math.min(count - 1, Math.round(((x - 8) / span) * (count - 1))));
}
