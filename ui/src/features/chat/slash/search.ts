// Ranking commands for the `/` list.
import { categoryOrder, type RunContext, type SlashCommand } from "./types";

export function commandScore(command: SlashCommand, query: string): number {
  if (!query) return 1;
  const name = command.name;
  if (name === query) return 100;
  if (name.startsWith(query)) return 90;
  if (name.includes(query)) return 75;
  const words = [...(command.aliases ?? []), command.title, command.description, ...(command.keywords ?? [])];
  if (words.some((w) => w.toLowerCase().includes(query))) return 50;
  // The query's characters in order in the name; each skipped character costs a point.
  let at = 0;
  let skipped = 0;
  for (const ch of query) {
    const found = name.indexOf(ch, at);
    if (found < 0) return 0;
    skipped += found - at;
    at = found + 1;
  }
  return Math.max(1, 40 - skipped);
}

export function searchCommands(commands: readonly SlashCommand[], raw: string, ctx: RunContext): SlashCommand[] {
  const query = raw.replace(/^[/#]/, "").toLowerCase();
  return commands
    .filter((c) => !c.available || c.available(ctx))
    .map((c) => ({ c, score: commandScore(c, query) }))
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score || categoryOrder(a.c.category) - categoryOrder(b.c.category) || (a.c.name < b.c.name ? -1 : a.c.name > b.c.name ? 1 : 0))
    .map((x) => x.c);
}
