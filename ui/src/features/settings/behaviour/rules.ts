// The behaviour pages' own rules, kept apart from their views: the option lists, what a select
// shows for a stored value, the pattern lists, shortcut recording, sizes and the redaction of
// the diagnostic bundle.
import type { CacheCleared, CacheStats } from "../../../platform/native/replies/snapshot";
import type { Binding } from "../../../workspace/shortcuts/bindings";

export const STEP_LIMITS = [0, 25, 50, 100, 200] as const;
export const stepLimitLabel = (n: number) => (n === 0 ? "Unlimited" : `${n} steps`);
// A stored limit that is none of the choices shows as 100 and stays stored until the user chooses.
export const shownStepLimit = (stored: number) => ((STEP_LIMITS as readonly number[]).includes(stored) ? stored : 100);

export const ARCHIVE_DAYS: readonly [number, string][] = [
  [0, "Never"],
  [7, "After 7 days"],
  [14, "After 14 days"],
  [30, "After 30 days"],
];
export const COMMAND_TIMEOUTS: readonly [number, string][] = [
  [30, "30s"],
  [120, "2m"],
  [300, "5m"],
];

export const TERMINAL_FONT_SIZES = [10, 12, 13, 14, 15, 16, 18, 20, 22, 24] as const;
export const TERMINAL_SCROLLBACKS = [500, 1000, 2000, 5000, 10000, 25000] as const;
export const TERMINAL_CURSOR_STYLES = ["block", "bar", "underline"] as const;
// Letter spacing is stored in tenths of a point, so that half points survive the store's
// rounding to whole numbers; the terminal divides by ten.
export const LETTER_SPACINGS: readonly [number, string][] = [
  [0, "Default"],
  [5, "0.5"],
  [10, "1"],
  [15, "1.5"],
];
export const letterSpacingPoints = (tenths: number) => (Number.isFinite(tenths) ? tenths / 10 : 0);

// Fonts that only Windows ships are listed but cannot be chosen on this platform.
export const TERMINAL_FONTS: readonly { value: string; label: string; unavailable?: boolean }[] = [
  { value: "", label: "Terminal default" },
  { value: "JetBrains Mono", label: "JetBrains Mono" },
  { value: "Cascadia Mono", label: "Cascadia Mono", unavailable: true },
  { value: "Consolas", label: "Consolas", unavailable: true },
  { value: "Menlo", label: "Menlo" },
  { value: "SF Mono", label: "SF Mono" },
  { value: "Fira Code", label: "Fira Code" },
  { value: "monospace", label: "System monospace" },
];

// The Select control cannot carry an empty value; the default font goes through a stand-in.
export const DEFAULT_FONT_VALUE = "__default__";

export const scrollbackLabel = (n: number) => `${n.toLocaleString("en-US")} lines`;

// The list after adding a typed pattern: trimmed, not empty, not already there.
export function addPattern(list: readonly string[], typed: string): string[] {
  const text = typed.trim();
  if (!text || list.includes(text)) return [...list];
  return [...list, text];
}

// Recording a shortcut: what a key press does to the recorder.
export type RecordStep = { kind: "cancel" } | { kind: "modifiers" } | { kind: "ignore" } | { kind: "accept"; binding: Binding };
type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">;
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS"]);

export function recordKey(event: KeyLike): RecordStep {
  if (event.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(event.key)) return { kind: "modifiers" };
  const chord = event.ctrlKey || event.altKey || event.metaKey;
  // Shift alone only counts with a named key (F5, Enter): Shift+A is just a capital letter.
  if (!chord && !(event.shiftKey && event.key.length > 1)) return { kind: "ignore" };
  const key = event.key.length === 1 ? event.key.toUpperCase() : event.key;
  const binding: Binding = { key };
  if (event.ctrlKey) binding.ctrl = true;
  if (event.shiftKey) binding.shift = true;
  if (event.altKey) binding.alt = true;
  if (event.metaKey) binding.meta = true;
  return { kind: "accept", binding };
}

// Sizes with one decimal in 1024 steps; anything that is not a positive number is "0 B".
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function cacheSummary(stats: CacheStats): string {
  const reviews = stats.pending > 0 ? ` · ${counted(stats.pending, "pending review")}` : " · no pending reviews";
  return `${formatSize(stats.bytes)} across ${counted(stats.repos, "workspace")}${reviews}`;
}

export const clearedMessage = (r: CacheCleared) =>
  `Cleared ${formatSize(r.bytesReclaimed)} from ${counted(r.removed, "workspace")}. ${counted(r.preservedPending, "pending review")} preserved.`;

// Provider secret keys, GitHub personal access tokens and bearer tokens become "[REDACTED]".
const SECRET_FORMS = [/\bsk-[A-Za-z0-9_-]{8,}/g, /\bghp_[A-Za-z0-9]{10,}/g, /\bBearer\s+[A-Za-z0-9._-]+/g];
export function redactSecrets(text: string): string {
  return SECRET_FORMS.reduce((out, form) => out.replace(form, "[REDACTED]"), text);
}

export interface DiagnosticFacts {
  desktop: boolean;
  nativeHarness: boolean;
  userAgent: string | undefined;
  mcpServerCount: number;
  redactSecretsInLogs: boolean;
}

export function diagnosticBundle(facts: DiagnosticFacts, now: Date): string {
  const text = JSON.stringify(
    {
      timestamp: now.toISOString(),
      desktop: facts.desktop,
      nativeHarness: facts.nativeHarness,
      userAgent: facts.userAgent || "unknown",
      mcpServerCount: facts.mcpServerCount,
      redactSecretsInLogs: facts.redactSecretsInLogs,
    },
    null,
    2,
  );
  return facts.redactSecretsInLogs ? redactSecrets(text) : text;
}
