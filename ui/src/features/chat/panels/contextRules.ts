// The texts of the session context panel: relative activity, duration, and how full the
// context is (the last reported input, else an estimate from the messages).
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

export function lastActivityText(at: number | null | undefined, now: number): string {
  if (!at) return "—";
  const age = Math.max(0, now - at);
  if (age < 45_000) return "just now";
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h ago`;
  if (age < 7 * DAY) return `${Math.floor(age / DAY)}d ago`;
  const d = new Date(at);
  if (d.getFullYear() === new Date(now).getFullYear()) return `${MONTHS[d.getMonth()]} ${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

export function durationText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return "—";
  const s = Math.floor(ms / 1000);
  const pair = (a: number, unitA: string, b: number, unitB: string) => (b ? `${a}${unitA} ${b}${unitB}` : `${a}${unitA}`);
  if (s < 60) return `${s}s`;
  if (s < 3600) return pair(Math.floor(s / 60), "m", s % 60, "s");
  if (s < 86_400) return pair(Math.floor(s / 3600), "h", Math.floor((s % 3600) / 60), "m");
  return pair(Math.floor(s / 86_400), "d", Math.floor((s % 86_400) / 3600), "h");
}

interface AnyPart {
  type: string;
  text?: unknown;
  input?: unknown;
  output?: unknown;
}

// Characters a model would read: text and reasoning, and the JSON of tool inputs and outputs.
export function estimateTokens(messages: ReadonlyArray<{ parts?: readonly unknown[] }>): number {
  let chars = 0;
  for (const m of messages)
    for (const raw of m.parts ?? []) {
      const p = raw as AnyPart;
      if ((p.type === "text" || p.type === "reasoning") && typeof p.text === "string") chars += p.text.length;
      else if (p.type.startsWith("tool-") || p.type === "dynamic-tool") {
        if (p.input !== undefined) chars += JSON.stringify(p.input)?.length ?? 0;
        if (p.output !== undefined) chars += JSON.stringify(p.output)?.length ?? 0;
      }
    }
  return Math.ceil(chars / 4);
}

export function contextUsed(lastInputTokens: number, messages: ReadonlyArray<{ parts?: readonly unknown[] }>): number {
  return lastInputTokens > 0 ? lastInputTokens : estimateTokens(messages);
}

export function usedPercent(used: number, limit: number): number {
  if (!(limit > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((used / limit) * 100)));
}
