// The search-and-replace engine behind the page's `edit_file` tool, and the read-revision
// memory that lets it notice a file changed by someone else since the agent last read it.
import { contentRevision } from "../../../../platform/ids";

export type MatchPolicy = "first" | "unique";
export type EditStrategy = "exact" | "normalized" | "fuzzy";
export type ConflictReason = "FILE_CHANGED_SINCE_READ" | "AMBIGUOUS_MATCH" | "NO_MATCH";

export interface EditRequest {
  path: string;
  content: string;
  search: string;
  replace: string;
  policy: MatchPolicy;
  // The revision the caller believes the file has; a remembered read revision otherwise.
  expectedRevision?: string | null;
}

export interface EditApplied {
  status: "applied";
  content: string;
  strategy: EditStrategy;
  matches: number;
  beforeRevision: string;
  afterRevision: string;
  diff: string;
}

export interface EditConflict {
  status: "conflict";
  reason: ConflictReason;
  matches: number;
  expectedRevision: string | null;
  actualRevision: string;
  message: string;
}

export const DIFF_LIMIT = 4000;

const countOccurrences = (text: string, search: string): number => {
  let n = 0;
  for (let at = text.indexOf(search); at >= 0; at = text.indexOf(search, at + search.length)) n++;
  return n;
};

const replaceFirst = (text: string, search: string, replace: string): string => {
  const at = text.indexOf(search);
  return text.slice(0, at) + replace + text.slice(at + search.length);
};

const toLf = (text: string) => text.replace(/\r\n/g, "\n");

// A file whose every line break is CR LF keeps CR LF after an edit that matched on LF text;
// a file with mixed breaks is left with the LF form the match produced.
const restoreLineEnds = (original: string, edited: string): string => {
  const crlf = (original.match(/\r\n/g) ?? []).length;
  const lf = (original.match(/\n/g) ?? []).length;
  return crlf > 0 && crlf === lf ? edited.replace(/\n/g, "\r\n") : edited;
};

// Every line position where the trimmed search lines equal the trimmed content lines.
function trimmedLineMatches(lines: string[], searchLines: string[]): number[] {
  const want = searchLines.map((l) => l.trim());
  const found: number[] = [];
  for (let i = 0; i + want.length <= lines.length; i++) {
    let ok = true;
    for (let j = 0; j < want.length && ok; j++) ok = lines[i + j].trim() === want[j];
    if (ok) found.push(i);
  }
  return found;
}

interface Hunk {
  // Equal lines before the change.
  head: number;
  removed: string[];
  added: string[];
}

// The hunk from the lines of both texts: equal lines from the start, then from the end.
function hunkOfLines(a: string[], b: string[]): Hunk {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return { head, removed: a.slice(head, a.length - tail), added: b.slice(head, b.length - tail) };
}

const LINE_BREAK = /\r?\n/;
const countBreaks = (text: string, from: number, to: number) => {
  let n = 0;
  for (let at = text.indexOf("\n", from); at >= 0 && at < to; at = text.indexOf("\n", at + 1)) n++;
  return n;
};

// Texts are compared a block at a time (one native comparison each), then a character at a time
// within the first block that differs.
const BLOCK = 16384;

// How many characters both texts start with.
function sharedStart(a: string, b: string): number {
  const limit = Math.min(a.length, b.length);
  let at = 0;
  while (at + BLOCK <= limit && a.slice(at, at + BLOCK) === b.slice(at, at + BLOCK)) at += BLOCK;
  while (at < limit && a.charCodeAt(at) === b.charCodeAt(at)) at++;
  return at;
}

// How many characters both texts end with, at most `limit`.
function sharedEnd(a: string, b: string, limit: number): number {
  let n = 0;
  while (n + BLOCK <= limit && a.slice(a.length - n - BLOCK, a.length - n) === b.slice(b.length - n - BLOCK, b.length - n)) n += BLOCK;
  while (n < limit && a.charCodeAt(a.length - 1 - n) === b.charCodeAt(b.length - 1 - n)) n++;
  return n;
}

// The same hunk without splitting the whole of a large file: the characters both texts share
// at the start and at the end are skipped in whole lines, and only the lines between are split
// and compared. Where the equal lines could run past that middle part (lines only added or
// only removed at its edge), the texts are compared line by line after all.
function hunkOf(before: string, after: string): Hunk {
  const whole = () => hunkOfLines(before.split(LINE_BREAK), after.split(LINE_BREAK));
  const same = sharedStart(before, after);
  // The start of the line holding the first difference: everything before it is equal lines.
  const start = same === 0 ? 0 : before.lastIndexOf("\n", same - 1) + 1;
  const sameEnd = sharedEnd(before, after, Math.min(before.length, after.length) - start);
  // The equal ending starts after a line break both texts share.
  const breakAt = before.indexOf("\n", before.length - sameEnd);
  if (sameEnd === 0 || breakAt < 0) return whole();
  const endBefore = breakAt + 1;
  const endAfter = after.length - (before.length - endBefore);
  const middle = (text: string, end: number) =>
    text
      .slice(start, end)
      .replace(/\r?\n$/, "")
      .split(LINE_BREAK);
  const a = middle(before, endBefore);
  const b = middle(after, endAfter);
  const hunk = hunkOfLines(a, b);
  if (hunk.head === a.length || hunk.head === b.length) return whole();
  return { ...hunk, head: countBreaks(before, 0, start) + hunk.head };
}

// One hunk from the first to the last differing line.
export function oneHunkDiff(before: string, after: string): string {
  const { head, removed, added } = hunkOf(before, after);
  const lines = [`@@ -${head + 1},${removed.length} +${head + 1},${added.length} @@`, ...removed.map((l) => "-" + l), ...added.map((l) => "+" + l)];
  const diff = lines.join("\n");
  return diff.length > DIFF_LIMIT ? diff.slice(0, DIFF_LIMIT) + "\n… [diff truncated]" : diff;
}

export function applyEdit(req: EditRequest): EditApplied | EditConflict {
  const { path, content, search, replace, policy } = req;
  const actualRevision = contentRevision(content);
  const expected = req.expectedRevision?.trim() || null;
  const conflict = (reason: ConflictReason, matches: number, message: string): EditConflict => ({
    status: "conflict",
    reason,
    matches,
    expectedRevision: expected,
    actualRevision,
    message,
  });
  if (expected && expected !== actualRevision) {
    return conflict("FILE_CHANGED_SINCE_READ", 0, `${path} changed since it was read. Re-read the file, then retry the edit.`);
  }
  const ambiguous = (n: number, how: string) =>
    conflict(
      "AMBIGUOUS_MATCH",
      n,
      how
        ? `searchContent matches ${n} times in ${path}${how}. Include more surrounding context, or set matchPolicy to "first".`
        : `searchContent matches ${n} times in ${path}. Include more surrounding context, or set matchPolicy to "first" if replacing the first occurrence is intended.`,
    );
  const applied = (next: string, strategy: EditStrategy, matches: number): EditApplied => ({
    status: "applied",
    content: next,
    strategy,
    matches,
    beforeRevision: actualRevision,
    afterRevision: contentRevision(next),
    diff: oneHunkDiff(content, next),
  });

  const exact = countOccurrences(content, search);
  if (exact > 1 && policy !== "first") return ambiguous(exact, "");
  if (exact > 0) return applied(replaceFirst(content, search, replace), "exact", exact);

  const lfContent = toLf(content);
  const lfSearch = toLf(search);
  const lfReplace = toLf(replace);
  const normalized = countOccurrences(lfContent, lfSearch);
  if (normalized > 1 && policy !== "first") return ambiguous(normalized, " after line-ending normalization");
  if (normalized > 0) return applied(restoreLineEnds(content, replaceFirst(lfContent, lfSearch, lfReplace)), "normalized", normalized);

  const lines = lfContent.split("\n");
  const searchLines = lfSearch.split("\n");
  const fuzzy = lfSearch.trim() ? trimmedLineMatches(lines, searchLines) : [];
  if (fuzzy.length > 1 && policy !== "first") return ambiguous(fuzzy.length, " (trimmed-line match)");
  if (fuzzy.length > 0) {
    const next = [...lines.slice(0, fuzzy[0]), ...lfReplace.split("\n"), ...lines.slice(fuzzy[0] + searchLines.length)].join("\n");
    return applied(restoreLineEnds(content, next), "fuzzy", fuzzy.length);
  }
  return conflict("NO_MATCH", 0, `Could not find searchContent in ${path}. Re-read the file and retry with the exact current text.`);
}

// The revision each session last read or wrote per file; the oldest entry goes first.
export const MAX_READ_REVISIONS = 500;
const readRevisions = new Map<string, string>();
const revisionKey = (sessionId: string, path: string) => `${sessionId}\u0000${path}`;

export function rememberRevision(sessionId: string | null | undefined, path: string, revision: string): void {
  if (!sessionId) return;
  const key = revisionKey(sessionId, path);
  readRevisions.delete(key);
  readRevisions.set(key, revision);
  while (readRevisions.size > MAX_READ_REVISIONS) readRevisions.delete(readRevisions.keys().next().value as string);
}

export function rememberedRevision(sessionId: string | null | undefined, path: string): string | undefined {
  return sessionId ? readRevisions.get(revisionKey(sessionId, path)) : undefined;
}

export function forgetRevisions(): void {
  readRevisions.clear();
}
