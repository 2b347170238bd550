// Line diffs for the review views and the tool cards: the diff of two texts, the change an
// edit call makes, those changes merged per file, and unified patches (git diff output) read
// into files and hunks.
//
// The line diff runs on the `diff` package's Myers diff over the two line lists: its memory
// grows with the texts and the number of edits, where a full table of common subsequences
// would need (m + 1) × (n + 1) cells (400 million for two 20,000-line texts).
import { diffArrays } from "diff";

export interface DiffLine {
  type: "same" | "add" | "del";
  text: string;
  oldLineNumber?: number;
  newLineNumber?: number;
}
export interface LineDiff {
  additions: number;
  deletions: number;
  lines: DiffLine[];
}

// A final newline ends the last line; it does not start another one ("a\nb\n" is two lines).
export const splitLines = (text: string): string[] => (text === "" ? [] : (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n"));

export function lineDiff(oldText: string, newText: string): LineDiff {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const lines: DiffLine[] = [];
  let oldNo = 1;
  let newNo = 1;
  let additions = 0;
  let deletions = 0;
  const add = (text: string) => (lines.push({ type: "add", text, newLineNumber: newNo++ }), additions++);
  const del = (text: string) => (lines.push({ type: "del", text, oldLineNumber: oldNo++ }), deletions++);
  if (a.length === 0) b.forEach(add);
  else if (b.length === 0) a.forEach(del);
  else {
    // Within one change (a run of removed and added pieces) deletions come first.
    let dels: string[] = [];
    let adds: string[] = [];
    const flush = () => {
      dels.forEach(del);
      adds.forEach(add);
      dels = [];
      adds = [];
    };
    for (const part of diffArrays(a, b)) {
      if (part.removed) dels.push(...part.value);
      else if (part.added) adds.push(...part.value);
      else {
        flush();
        for (const text of part.value) lines.push({ type: "same", text, oldLineNumber: oldNo++, newLineNumber: newNo++ });
      }
    }
    flush();
  }
  return { additions, deletions, lines };
}

export interface EditCallChange extends LineDiff {
  path: string;
  isNew: boolean;
}

type Obj = Record<string, unknown>;
const EDIT_CALL_TOOLS = new Set(["edit", "edit_file", "multi_edit", "write_file"]);
const textOf = (o: Obj, keys: readonly string[]) => {
  for (const k of keys) if (typeof o[k] === "string") return o[k] as string;
  return "";
};
const OLD_KEYS = ["old_string", "searchContent", "search"];
const NEW_KEYS = ["new_string", "replaceContent", "replace"];

function inputObject(input: unknown): Obj | null {
  let v = input;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null;
}

// A write's output says whether it replaced a file and how many of its lines it changed: such a
// write is a modification with those counts, not a new file of all its lines. Its rows are the
// text it wrote, unmarked: which of them changed is known only to the review's diff.
function writeChange(path: string, content: string, output: unknown): EditCallChange {
  const written = { path, isNew: true, ...lineDiff("", content) };
  const result = inputObject(output);
  if (result?.created !== false) return written;
  const additions = Number(result.additions);
  const deletions = Number(result.deletions);
  return {
    ...written,
    isNew: false,
    lines: written.lines.map((l) => ({ ...l, type: "same" as const, oldLineNumber: l.newLineNumber })),
    ...(Number.isInteger(additions) && Number.isInteger(deletions) ? { additions, deletions } : {}),
  };
}

export function editCallChange(toolName: string, input: unknown, output?: unknown): EditCallChange | null {
  if (!EDIT_CALL_TOOLS.has(toolName)) return null;
  const o = inputObject(input);
  if (!o) return null;
  const path = typeof o.path === "string" && o.path ? o.path : typeof o.filePath === "string" && o.filePath ? o.filePath : null;
  if (!path) return null;
  if (toolName === "write_file") return writeChange(path, textOf(o, ["content"]), output);
  const edits = toolName === "multi_edit" ? (Array.isArray(o.edits) ? o.edits : Array.isArray(o.replacements) ? o.replacements : []) : [o];
  const sum: EditCallChange = { path, isNew: false, additions: 0, deletions: 0, lines: [] };
  for (const e of edits) {
    const edit = e && typeof e === "object" ? (e as Obj) : {};
    const d = lineDiff(textOf(edit, OLD_KEYS), textOf(edit, NEW_KEYS));
    sum.additions += d.additions;
    sum.deletions += d.deletions;
    sum.lines.push(...d.lines);
  }
  return sum;
}

// What a call waiting for approval would change: a write against the file's text as it is now
// (`before`; null when there is no such file), an edit by its own old and new texts.
export function pendingEditChange(toolName: string, input: unknown, before: string | null): EditCallChange | null {
  const change = editCallChange(toolName, input);
  if (!change || toolName !== "write_file" || before === null) return change;
  return { path: change.path, isNew: false, ...lineDiff(before, textOf(inputObject(input) ?? {}, ["content"])) };
}

export function editCallCounts(toolName: string, input: unknown, output?: unknown): { additions: number; deletions: number } | null {
  const c = editCallChange(toolName, input, output);
  return c ? { additions: c.additions, deletions: c.deletions } : null;
}

type ToolPart = { type: string; toolName?: unknown; input?: unknown; output?: unknown };
const partToolName = (p: ToolPart) => (p.type === "dynamic-tool" ? String(p.toolName ?? "") : p.type.startsWith("tool-") ? p.type.slice(5) : "");

export function aggregateEditChanges(parts: readonly ToolPart[]): EditCallChange[] {
  const byPath = new Map<string, EditCallChange>();
  for (const p of parts) {
    const c = editCallChange(partToolName(p), p.input, p.output);
    if (!c) continue;
    const seen = byPath.get(c.path);
    if (!seen) byPath.set(c.path, { ...c, lines: [...c.lines] });
    else {
      seen.isNew ||= c.isNew;
      seen.additions += c.additions;
      seen.deletions += c.deletions;
      seen.lines.push(...c.lines);
    }
  }
  return [...byPath.values()];
}

export interface PatchHunk {
  header: string;
  lines: DiffLine[];
}
export interface PatchFile {
  oldPath: string;
  newPath: string;
  displayPath: string;
  isNew: boolean;
  isDeleted: boolean;
  additions: number;
  deletions: number;
  hunks: PatchHunk[];
}

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const stripAB = (p: string) => p.replace(/^[ab]\//, "");

export function parseUnifiedPatch(text: string): PatchFile[] {
  const files: PatchFile[] = [];
  let file: PatchFile | null = null;
  let hunk: PatchHunk | null = null;
  let oldNo = 0;
  let newNo = 0;
  // Lines the hunk header promised: while any are left, "--- x" is a removed line "-- x",
  // not the next file's header.
  let oldLeft = Infinity;
  let newLeft = Infinity;
  const start = (): PatchFile => {
    const f: PatchFile = { oldPath: "", newPath: "", displayPath: "", isNew: false, isDeleted: false, additions: 0, deletions: 0, hunks: [] };
    files.push(f);
    hunk = null;
    return f;
  };
  const oldHeader = (f: PatchFile, path: string) => {
    if (path === "/dev/null") f.isNew = true;
    else f.oldPath = stripAB(path);
  };
  for (const raw of text.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    const inHunk = hunk !== null && (oldLeft > 0 || newLeft > 0);
    if (!inHunk && line.startsWith("diff --git ")) {
      file = start();
      const m = /^diff --git a\/(.*) b\/(.*)$/.exec(line);
      if (m) [file.oldPath, file.newPath, file.displayPath] = [m[1], m[2], m[2]];
      continue;
    }
    if (!file) {
      if (line.startsWith("--- ")) oldHeader((file = start()), line.slice(4).split("\t")[0]);
      continue;
    }
    if (!inHunk) {
      if (line.startsWith("new file mode")) {
        file.isNew = true;
        continue;
      }
      if (line.startsWith("deleted file mode")) {
        file.isDeleted = true;
        continue;
      }
      if (line.startsWith("--- ")) {
        if (hunk) file = start();
        oldHeader(file, line.slice(4).split("\t")[0]);
        continue;
      }
      if (line.startsWith("+++ ")) {
        const path = line.slice(4).split("\t")[0];
        file.newPath = path === "/dev/null" ? "" : stripAB(path);
        file.displayPath = file.newPath || file.oldPath;
        continue;
      }
    }
    if (line.startsWith("@@")) {
      const m = HUNK.exec(line);
      oldNo = m ? Number(m[1]) : 0;
      newNo = m ? Number(m[3]) : 0;
      oldLeft = m ? (m[2] === undefined ? 1 : Number(m[2])) : Infinity;
      newLeft = m ? (m[4] === undefined ? 1 : Number(m[4])) : Infinity;
      hunk = { header: line, lines: [] };
      file.hunks.push(hunk);
      continue;
    }
    if (!hunk) continue;
    const h: PatchHunk = hunk;
    if (line.startsWith("+")) {
      h.lines.push({ type: "add", text: line.slice(1), newLineNumber: newNo++ });
      file.additions++;
      newLeft--;
    } else if (line.startsWith("-")) {
      h.lines.push({ type: "del", text: line.slice(1), oldLineNumber: oldNo++ });
      file.deletions++;
      oldLeft--;
    } else if (line.startsWith("\\")) continue;
    else if (inHunk) {
      // A context line's first character is the blank sign column, not its text.
      h.lines.push({ type: "same", text: line.startsWith(" ") ? line.slice(1) : line, oldLineNumber: oldNo++, newLineNumber: newNo++ });
      oldLeft--;
      newLeft--;
    }
  }
  return files.filter((f) => f.displayPath || f.oldPath || f.newPath);
}
