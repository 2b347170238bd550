// The progress cards' pure rules: the task list's order, header and shortened list, the web
// search card's progress line, site labels and avatar hues, which source links may open,
// and the changed-files card's folders.
import type { TodoItem, TodoStatus } from "../engine/store/todos";
import type { EditCallChange } from "../../../kit/diff/diff";

const ORDER: TodoStatus[] = ["in_progress", "pending", "backlog", "completed", "failed", "cancelled"];
export const sortTasks = (tasks: readonly TodoItem[]) => [...tasks].sort((a, b) => ORDER.indexOf(a.status) - ORDER.indexOf(b.status));

export function taskHeader(tasks: readonly TodoItem[]) {
  const total = tasks.length;
  const completed = tasks.filter((t) => t.status === "completed").length;
  const failed = tasks.filter((t) => t.status === "failed").length;
  const done = tasks.every((t) => t.status === "completed" || t.status === "failed");
  const current =
    tasks.find((t) => t.status === "in_progress") ?? (tasks.every((t) => t.status === "completed") ? null : tasks.find((t) => t.status === "pending"));
  return {
    current: current ? String(current.title ?? current.content ?? "") : tasks.length && tasks.every((t) => t.status === "completed") ? "All completed" : "",
    status: failed ? `${failed} failed` : done ? "Done" : "In progress",
    count: `${completed}/${total}`,
    percent: total ? Math.round((completed / total) * 100) : 0,
  };
}

// With more than 6 tasks and more than 6 completed, only the first 2 completed are listed.
export function visibleTasks(sorted: readonly TodoItem[], showAll: boolean): { shown: TodoItem[]; hiddenCompleted: number } {
  const completed = sorted.filter((t) => t.status === "completed").length;
  if (showAll || sorted.length <= 6 || completed <= 6) return { shown: [...sorted], hiddenCompleted: 0 };
  let kept = 0;
  const shown = sorted.filter((t) => t.status !== "completed" || kept++ < 2);
  return { shown, hiddenCompleted: completed - 2 };
}

export const searchProgress = (sources: number) => (sources === 0 ? 0.08 : 1 - Math.pow(0.7, sources));

export function siteLabel(url: string): string {
  try {
    const host = new URL(url).hostname.replace(/^www\./, "");
    const parts = host.split(".");
    return parts.length >= 2 ? parts[parts.length - 2] : host;
  } catch {
    return url;
  }
}

// FNV-1a over the label's UTF-16 units, as an unsigned 32-bit number, modulo 360.
export function avatarHue(label: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < label.length; i++) {
    h ^= label.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h % 360;
}

// Only web addresses open; `javascript:`, `file:`, `data:` and the like do nothing.
export function openableUrl(url: unknown): string | null {
  if (typeof url !== "string") return null;
  try {
    const u = new URL(url.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

export interface FolderGroup {
  folder: string;
  additions: number;
  deletions: number;
  files: EditCallChange[];
}
export function groupByFolder(changes: readonly EditCallChange[]): FolderGroup[] {
  const groups = new Map<string, FolderGroup>();
  for (const c of changes) {
    const cut = c.path.lastIndexOf("/");
    const folder = cut > 0 ? c.path.slice(0, cut) : cut === 0 ? "/" : ".";
    const g = groups.get(folder) ?? { folder, additions: 0, deletions: 0, files: [] };
    g.additions += c.additions;
    g.deletions += c.deletions;
    g.files.push(c);
    groups.set(folder, g);
  }
  return [...groups.values()];
}

// The old and new texts a review tab compares: deleted and unchanged lines, added and unchanged.
export function reviewTexts(change: EditCallChange): { originalContent: string; proposedContent: string } {
  return {
    originalContent: change.lines
      .filter((l) => l.type !== "add")
      .map((l) => l.text)
      .join("\n"),
    proposedContent: change.lines
      .filter((l) => l.type !== "del")
      .map((l) => l.text)
      .join("\n"),
  };
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
