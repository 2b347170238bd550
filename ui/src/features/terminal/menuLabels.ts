// The terminal menu's button texts for a count of running background processes.
export const countBadge = (count: number) => (count > 9 ? "9+" : String(count));

export function terminalMenuLabels(count: number): { ariaLabel: string; title: string } {
  if (count <= 0) return { ariaLabel: "Open terminal menu", title: "Terminal" };
  return { ariaLabel: `Open terminal menu, ${count} running`, title: `${count} process${count === 1 ? "" : "es"} running` };
}
