// The pane's developer console: what the page reports, kept newest-last and bounded, with the
// counts, filters and the prompt that hands an error to the agent.

export type ConsoleLevel = "log" | "info" | "warn" | "error";

export interface ConsoleEntry {
  id: number;
  level: ConsoleLevel;
  message: string;
  timestamp: string;
  source?: string;
  stack?: string;
}

export interface RuntimeError {
  message: string;
  stack?: string;
}

export const CONSOLE_MAX = 200;
export type ConsoleFilter = "all" | "error" | "warn" | "info";

export const clockTime = (d: Date) => [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");

export function appendEntries(log: readonly ConsoleEntry[], added: readonly ConsoleEntry[], max = CONSOLE_MAX): ConsoleEntry[] {
  const all = log.length + added.length > max ? [...log, ...added].slice(-max) : [...log, ...added];
  return all;
}

export function countByLevel(log: readonly ConsoleEntry[]): Record<ConsoleLevel, number> {
  const counts: Record<ConsoleLevel, number> = { log: 0, info: 0, warn: 0, error: 0 };
  for (const e of log) counts[e.level] += 1;
  return counts;
}

export function filterEntries(log: readonly ConsoleEntry[], filter: ConsoleFilter, text: string): ConsoleEntry[] {
  const needle = text.trim().toLowerCase();
  return log.filter(
    (e) => (filter === "all" || e.level === filter) && (!needle || e.message.toLowerCase().includes(needle) || (e.stack ?? "").toLowerCase().includes(needle)),
  );
}

export const badgeText = (n: number) => (n > 9 ? "9+" : String(n));

export function fixPrompt(error: RuntimeError): string {
  const head = `Please analyze and fix this runtime error in the preview:\n\nError: ${error.message}`;
  return error.stack ? `${head}\n\nStack trace:\n${error.stack}` : head;
}
