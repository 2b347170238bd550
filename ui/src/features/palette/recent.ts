// Recently used commands: id → time of last use (ms), at most 120 entries, in local storage.
import { LOCAL_KEYS, readLocalWithLegacy, writeLocal } from "../../platform/localState";

export const RECENT_LIMIT = 120;
export type RecentUses = Readonly<Record<string, number>>;

export function parseRecent(raw: string | null): RecentUses {
  if (!raw) return {};
  try {
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter(([, t]) => typeof t === "number" && Number.isFinite(t)));
  } catch {
    return {};
  }
}

// The map after a use of `id` at `now`; the oldest entries go beyond the limit.
export function withUse(recent: RecentUses, id: string, now: number): Record<string, number> {
  const next: Record<string, number> = { ...recent, [id]: now };
  const entries = Object.entries(next);
  if (entries.length <= RECENT_LIMIT) return next;
  entries.sort((a, b) => b[1] - a[1]);
  return Object.fromEntries(entries.slice(0, RECENT_LIMIT));
}

export const readRecent = () => parseRecent(readLocalWithLegacy(LOCAL_KEYS.paletteMru));

export function recordUse(id: string, now = Date.now()): void {
  try {
    writeLocal(LOCAL_KEYS.paletteMru, JSON.stringify(withUse(readRecent(), id, now)));
  } catch {
    // A full or missing storage only loses the ordering.
  }
}
