// The palette's fuzzy score: every query character must occur in order (case-insensitive);
// word starts, camel-case humps, runs and matching case earn points, gaps cost up to 3.
const WORD_BREAKS = new Set([" ", "-", "_", "/", "."]);
const isUpper = (c: string) => c >= "A" && c <= "Z";

export function fuzzyScore(query: string, text: string): number | null {
  return scoreLowered(query, query.toLowerCase(), text, text.toLowerCase());
}

// The score with both sides already lowered, for a caller that scores one text many times.
// The query's characters are first looked for in order with the engine's own search, so a
// text that cannot match costs no walk of its characters.
export function scoreLowered(query: string, lowQuery: string, text: string, lowText: string): number | null {
  if (query === "") return 0;
  if (query.length > text.length) return null;
  for (let q = 0, at = -1; q < lowQuery.length; q++) if ((at = lowText.indexOf(lowQuery[q], at + 1)) < 0) return null;
  let q = 0;
  let score = 0;
  let previous = -1;
  for (let i = 0; i < text.length && q < query.length; i++) {
    if (lowText[i] !== lowQuery[q]) continue;
    let points = 1;
    if (i === 0 || WORD_BREAKS.has(text[i - 1])) points += 10;
    else if (isUpper(text[i]) && !isUpper(text[i - 1])) points += 7;
    // The first match has no previous one to be near; it pays no gap.
    if (previous >= 0) points += i === previous + 1 ? 8 : -Math.min(i - previous - 1, 3);
    if (text[i] === query[q]) points += 1;
    score += points;
    previous = i;
    q += 1;
  }
  return q === query.length ? score : null;
}

// The best score over several texts (title, group, keywords), or null when none matches.
export function bestScore(query: string, texts: readonly string[]): number | null {
  let best: number | null = null;
  for (const text of texts) {
    const s = fuzzyScore(query, text);
    if (s !== null && (best === null || s > best)) best = s;
  }
  return best;
}
