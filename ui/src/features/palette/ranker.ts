// The commands ranked for each term typed in one opening of the palette, the same as
// `rankCommands` gives: the items' texts are lowered once, each term's answer is kept (a term
// typed back is not ranked again), and a term that extends an earlier one is scored over that
// one's matches only: a text holding every character of the longer term in order holds the
// shorter one's.
import { rankCommands, type CommandItem } from "./commands";
import { scoreLowered } from "./fuzzy";
import type { RecentUses } from "./recent";

// Terms kept before the memory starts over; a palette is seldom open for that many.
const KEPT_TERMS = 500;

export function createRanker(items: readonly CommandItem[], recent: RecentUses): (term: string) => CommandItem[] {
  const texts = items.map((i) => [i.title, i.group, ...i.keywords]);
  const lows = texts.map((ts) => ts.map((t) => t.toLowerCase()));
  const used = (i: number) => recent[items[i].id] ?? 0;
  // Per term: the indices of the items that match, in table order, and the ranked items.
  const matches = new Map<string, number[]>();
  const answers = new Map<string, CommandItem[]>();

  const narrowest = (term: string): number[] | null => {
    for (let n = term.length - 1; n > 0; n--) {
      const found = matches.get(term.slice(0, n));
      if (found) return found;
    }
    return null;
  };

  return (term) => {
    const known = answers.get(term);
    if (known) return known;
    if (answers.size >= KEPT_TERMS) {
      answers.clear();
      matches.clear();
    }
    if (term === "") {
      const all = rankCommands(items, "", recent);
      answers.set(term, all);
      return all;
    }
    const low = term.toLowerCase();
    const scored: Array<{ at: number; score: number }> = [];
    const scoreAt = (at: number) => {
      let best: number | null = null;
      const ts = texts[at];
      const ls = lows[at];
      for (let k = 0; k < ts.length; k++) {
        const s = scoreLowered(term, low, ts[k], ls[k]);
        if (s !== null && (best === null || s > best)) best = s;
      }
      if (best !== null) scored.push({ at, score: best });
    };
    const from = narrowest(term);
    if (from) for (const at of from) scoreAt(at);
    else for (let at = 0; at < items.length; at++) scoreAt(at);
    matches.set(
      term,
      scored.map((s) => s.at),
    );
    // Sorted as `rankCommands` sorts: stable, from table order.
    scored.sort((a, b) => b.score - a.score || used(b.at) - used(a.at));
    const ranked = scored.map((s) => items[s.at]);
    answers.set(term, ranked);
    return ranked;
  };
}
