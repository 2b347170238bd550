// The command sections as one run of rows for the virtual list (each section's heading, then
// its items), and the keyboard's moves over the items: up and down wrap around, Home and End
// (or Meta with an arrow) go to the ends, Alt with an arrow goes to the first item of the next
// or the previous section (one item when there is none). Over the data, not the drawn rows: most rows are not drawn.
import type { CommandItem, CommandSection } from "./commands";

export type CommandRowOf = { kind: "heading"; group: string } | { kind: "item"; item: CommandItem };

export function commandRows(sections: readonly CommandSection[]): CommandRowOf[] {
  const rows: CommandRowOf[] = [];
  for (const s of sections) {
    rows.push({ kind: "heading", group: s.group });
    for (const item of s.items) rows.push({ kind: "item", item });
  }
  return rows;
}

// The row shown as chosen: the chosen command while it is listed, else the first one listed.
export function chosenOrFirst(sections: readonly CommandSection[], chosen: string): string {
  if (chosen && sections.some((s) => s.items.some((i) => i.id === chosen))) return chosen;
  return sections[0]?.items[0]?.id ?? "";
}

export type Move = "next" | "previous" | "first" | "last" | "nextSection" | "previousSection";

// The move a key asks for, as the list's keyboard has it (Ctrl+N/J and Ctrl+P/K as arrows).
export function moveOf(e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): Move | null {
  const down = e.key === "ArrowDown" || (e.ctrlKey && (e.key === "n" || e.key === "j"));
  const up = e.key === "ArrowUp" || (e.ctrlKey && (e.key === "p" || e.key === "k"));
  if (e.key === "Home") return "first";
  if (e.key === "End") return "last";
  if (down) return e.metaKey ? "last" : e.altKey ? "nextSection" : "next";
  if (up) return e.metaKey ? "first" : e.altKey ? "previousSection" : "previous";
  return null;
}

// The id selected after the move; an unknown selection counts as the first item.
export function moveSelection(sections: readonly CommandSection[], selected: string, move: Move): string | null {
  const ids = sections.flatMap((s) => s.items.map((i) => i.id));
  if (!ids.length) return null;
  const at = Math.max(0, ids.indexOf(selected));
  const n = ids.length;
  if (move === "first") return ids[0];
  if (move === "last") return ids[n - 1];
  if (move === "next") return ids[(at + 1) % n];
  if (move === "previous") return ids[(at - 1 + n) % n];
  const section = sections.findIndex((s) => s.items.some((i) => i.id === ids[at]));
  const to = sections[move === "nextSection" ? section + 1 : section - 1];
  // With no section that way it moves one item, as a plain arrow does.
  return to ? to.items[0].id : moveSelection(sections, ids[at], move === "nextSection" ? "next" : "previous");
}
