// The settings search: every page and row scored against the query's tokens, best first,
// with catalogue order breaking ties.
import { SETTINGS_PAGES, SETTINGS_ROWS, type SettingsPageInfo } from "./catalogue";

export interface SearchResult {
  page: SettingsPageInfo;
  rowKey: string | null;
  title: string;
  location: string;
  score: number;
}

export function searchTokens(query: string): string[] {
  return query.toLowerCase().match(/[\p{L}\p{N}/$&'_]+/gu) ?? [];
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

// The best occurrence of the token in the text: one at a word start counts half again.
function matchScore(token: string, text: string, weight: number): number {
  const hay = text.toLowerCase();
  let best = 0;
  for (let at = hay.indexOf(token); at >= 0; at = hay.indexOf(token, at + 1)) {
    const score = at === 0 || !WORD_CHAR.test(hay[at - 1]) ? 1.5 * weight : weight;
    if (score > best) best = score;
  }
  return best;
}

interface Candidate {
  page: SettingsPageInfo;
  rowKey: string | null;
  title: string;
  terms: string;
  section: string | null;
}

const CANDIDATES: readonly Candidate[] = SETTINGS_PAGES.flatMap((page) => [
  { page, rowKey: null, title: page.label, terms: page.terms, section: null },
  ...SETTINGS_ROWS.filter((r) => r.page === page.id).map((r) => ({ page, rowKey: r.key, title: r.title, terms: r.terms, section: r.section })),
]);

function tokenScore(token: string, c: Candidate): number {
  return Math.max(
    matchScore(token, c.title, 100),
    c.terms ? matchScore(token, c.terms, 40) : 0,
    c.section ? matchScore(token, c.section, 30) : 0,
    matchScore(token, c.page.label, 20),
  );
}

const locationOf = (c: Candidate) => (c.rowKey === null ? "Settings" : c.section ? `${c.page.label} · ${c.section}` : c.page.label);

export function searchSettings(query: string): SearchResult[] {
  const tokens = searchTokens(query);
  if (!tokens.length) return [];
  const whole = query.trim().toLowerCase();
  const results: SearchResult[] = [];
  for (const c of CANDIDATES) {
    let score = 0;
    let dropped = false;
    for (const t of tokens) {
      const s = tokenScore(t, c);
      if (s === 0) {
        dropped = true;
        break;
      }
      score += s;
    }
    if (dropped) continue;
    if (c.title.toLowerCase() === whole) score += 100;
    results.push({ page: c.page, rowKey: c.rowKey, title: c.title, location: locationOf(c), score });
  }
  // Array.prototype.sort is stable, so equal scores keep catalogue order.
  return results.sort((a, b) => b.score - a.score);
}

// The one highlighted span of a result's title: the earliest place any token occurs, the
// first token winning a tie, as long as that token.
export function highlightSpan(title: string, tokens: readonly string[]): { start: number; length: number } | null {
  const hay = title.toLowerCase();
  let best: { start: number; length: number } | null = null;
  for (const t of tokens) {
    const at = hay.indexOf(t);
    if (at >= 0 && (best === null || at < best.start)) best = { start: at, length: t.length };
  }
  return best;
}

export const nothingMatches = (query: string) => `Nothing matches “${query.trim()}”.`;
