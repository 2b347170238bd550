// The memory panel's words: which notes a filter shows, a note's age, and what a scan reports.
import type { MemoryItem } from "../engine/memory/memoryRules";

export type MemoryFilter = "all" | "project" | "global";

export const KIND_LABELS: Readonly<Record<string, string>> = { decision: "Decision", fact: "Fact", preference: "Preference", task: "Task", insight: "Insight" };

export function filteredNotes(items: readonly MemoryItem[], filter: MemoryFilter, activeSpaceId: string | null): MemoryItem[] {
  if (filter === "global") return items.filter((i) => i.scope === "global");
  if (filter === "project") return items.filter((i) => i.scope === "project" && i.projectKey === activeSpaceId);
  return [...items];
}

export function filterCounts(items: readonly MemoryItem[]): Record<MemoryFilter, number> {
  return { all: items.length, project: items.filter((i) => i.scope === "project").length, global: items.filter((i) => i.scope === "global").length };
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function noteAge(updatedAt: number | undefined, at: number): string {
  if (!updatedAt) return "";
  const minutes = Math.floor((at - updatedAt) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  const d = new Date(updatedAt);
  return `${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function scanResultText(added: number, reinforced: number, conversations: number, scope: "global" | "project"): string {
  const from = `from ${plural(conversations, "conversation", "conversations")}`;
  const again = `reinforced ${plural(reinforced, "note", "notes")} already kept`;
  if (added > 0 && reinforced > 0) return `Added ${plural(added, "note", "notes")} and ${again} ${from}.`;
  if (added > 0) return `Added ${plural(added, "note", "notes")} ${from}.`;
  if (reinforced > 0) return `Nothing new; ${again} ${from}.`;
  return `Nothing new to remember in ${scope === "global" ? "Ask Torvanel" : "this project"}.`;
}

export const SCAN_FAILED = "Scan failed. Try again when a model is available.";

export function privacyLine(items: readonly MemoryItem[]): string {
  const n = new Set(items.filter((i) => i.scope === "project").map((i) => i.projectKey)).size;
  return `Notes from ${plural(n, "project", "projects")} are memory-private by default. The pinned Ask Torvanel chat always keeps its own notes — those are the ones that are not about a project.`;
}
