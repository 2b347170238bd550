// Commits as the history lists them: the page loader that skips commits already listed, the
// search filter, dates, author chips and change counts.
import type { CommitFile, CommitLogEntry } from "../../platform/native/replies/git";

export type Commit = CommitLogEntry;

export type { CommitFile };

// New commits of a page, without those already listed.
export function appendPage(listed: readonly Commit[], page: readonly Commit[]): Commit[] {
  const seen = new Set(listed.map((c) => c.sha));
  return [...listed, ...page.filter((c) => !seen.has(c.sha) && (seen.add(c.sha), true))];
}

export function searchCommits(commits: readonly Commit[], query: string): readonly Commit[] {
  const q = query.trim();
  if (q.length < 2) return commits;
  const lower = q.toLowerCase();
  return commits.filter(
    (c) =>
      c.subject.toLowerCase().includes(lower) ||
      c.author.toLowerCase().includes(lower) ||
      c.authorEmail.toLowerCase().includes(lower) ||
      c.shortSha.toLowerCase().includes(lower),
  );
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

export function commitDate(secs: number, now = new Date()): string {
  const d = new Date(secs * 1000);
  const month = MONTHS[d.getMonth()]!;
  if (d.getFullYear() === now.getFullYear()) return `${month} ${two(d.getDate())}  ${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${month} ${d.getDate()} ${d.getFullYear()}`;
}

const CHIP_COLORS = ["#8D5EF2", "#a78bfa", "#565AA6", "#9a94b8", "#c4b5fd", "#6d5bd6", "#7a6f9e", "#b9a8f0"];

export function hash32(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) | 0;
  return h;
}

export function authorChip(name: string, email: string): { initials: string; color: string } {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const initials = !words.length ? "?" : words.length === 1 ? words[0]![0]! : `${words[0]![0]}${words.at(-1)![0]}`;
  return { initials: initials.toUpperCase(), color: CHIP_COLORS[Math.abs(hash32(email || name)) % 8]! };
}

export const filesChangedTitle = (n: number) => `${n} file${n === 1 ? "" : "s"} changed`;

// The compact graph's filter: subject, author, short or full sha.
export function filterCommits(commits: readonly Commit[], filter: string): readonly Commit[] {
  const f = filter.trim().toLowerCase();
  if (!f) return commits;
  return commits.filter(
    (c) => c.subject.toLowerCase().includes(f) || c.author.toLowerCase().includes(f) || c.shortSha.toLowerCase().includes(f) || c.sha.toLowerCase().includes(f),
  );
}

export function commitAge(secs: number, nowMs = Date.now()): string {
  const s = Math.max(0, nowMs / 1000 - secs);
  if (s < 45) return "just now";
  if (s < 3600) return `${Math.max(1, Math.round(s / 60))}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 30 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(secs * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

const AVATAR_COLORS = ["#38bdf8", "#a855f7", "#34d399", "#fbbf24", "#f43f5e", "#818cf8", "#2dd4bf", "#fb923c"];

export function authorAvatar(name: string): { initials: string; color: string } {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const initials = !words.length ? "?" : words.length === 1 ? words[0]!.slice(0, 2) : `${words[0]![0]}${words.at(-1)![0]}`;
  return { initials: initials.toUpperCase(), color: AVATAR_COLORS[Math.abs(hash32(name)) % 8]! };
}
