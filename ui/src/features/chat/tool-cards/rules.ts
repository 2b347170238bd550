// The tool cards' pure rules: a tool's label and icon (from its record), the state words, the
// one-line summary of a call, when a card opens and when its output starts cut.
import { namesOfKind, toolRecord, type IconKind } from "./toolRecords";
import { splitLines } from "../../../kit/diff/diff";

// A message part that is a tool call, and its tool's name ("tool" for a dynamic call without one).
type PartLike = { type: string; toolName?: unknown };
export const isToolPart = (p: PartLike) => p.type === "dynamic-tool" || p.type.startsWith("tool-");
export const toolPartName = (p: PartLike) => (p.type === "dynamic-tool" ? String(p.toolName ?? "tool") : p.type.replace(/^tool-/, ""));
export type { IconKind } from "./toolRecords";

export const STATE_WORDS: Record<string, string> = {
  "approval-requested": "awaiting approval",
  "approval-responded": "responded",
  "input-streaming": "preparing",
  "input-available": "running",
  "output-available": "done",
  "output-denied": "denied",
  "output-error": "error",
};

const ICON_WORDS: Array<[RegExp, IconKind]> = [
  [/terminal|shell|command|run|exec|bash/, "terminal"],
  [/folder|dir|list/, "folder"],
  [/read|file|doc/, "file"],
  [/write|edit|patch/, "pen"],
  [/search|find|grep/, "search"],
  [/browser|web|http/, "globe"],
  [/git/, "git"],
];

export function humanizeToolName(name: string): string {
  const spaced = name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/[_-]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function toolLook(name: string): { label: string; icon: IconKind } {
  const known = toolRecord(name);
  if (known) return { label: known.label, icon: known.icon };
  const lower = name.toLowerCase();
  return { label: humanizeToolName(name), icon: ICON_WORDS.find(([re]) => re.test(lower))?.[1] ?? "tool" };
}

// Input and output given as text that looks like JSON are read as JSON; bad JSON stays text.
export function parseMaybeJson(value: unknown): unknown {
  if (typeof value !== "string") return value;
  const t = value.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return value;
  try {
    return JSON.parse(t);
  } catch {
    return value;
  }
}

type Obj = Record<string, unknown>;
// A parsed value as an object to read keys of: anything else reads as an empty object.
export const asObj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
// The first key with a non-empty text (or a number, such as a process handle, or a list of
// texts, such as search queries).
const firstText = (o: Obj, keys: readonly string[]): string | null => {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "string" && v.trim()) return v.trim();
    if (typeof v === "number" && Number.isFinite(v)) return String(v);
    if (Array.isArray(v)) {
      const texts = v.filter((x): x is string => typeof x === "string" && x.trim() !== "").map((x) => x.trim());
      if (texts.length) return texts.join(", ");
    }
  }
  return null;
};
export const basename = (p: string) =>
  p
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() ?? p;
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const PATH_TOOLS = namesOfKind("read", "list", "edit", "write", "folder", "patch");
export const COMMAND_TOOLS = namesOfKind("command");
export const LIST_TOOLS = namesOfKind("list");
export const EDIT_TOOLS = namesOfKind("edit");
export const FILE_WRITE_TOOLS = namesOfKind("write", "folder");
// The keys a command call's text may sit under in a tool without a record.
const COMMAND_KEYS = ["command", "cmd", "CommandLine", "commandLine", "command_line", "script", "exec"];

export function isCommandTool(name: string): boolean {
  if (COMMAND_TOOLS.has(name)) return true;
  if (toolRecord(name)) return false;
  const lower = name.toLowerCase();
  return toolLook(name).label === "Run command" || /command|shell|exec/.test(lower);
}

const argsText = (o: Obj): string | null => {
  const a = o.args;
  if (Array.isArray(a) && a.length) return a.map(String).join(" ").trim() || null;
  return typeof a === "string" && a.trim() ? a.trim() : null;
};

function batchCall(call: unknown): string {
  const c = asObj(call);
  const tool = String(c.tool ?? c.name ?? c.toolName ?? "tool");
  const path = asObj(c.parameters).path;
  return typeof path === "string" && path ? `${tool} (${basename(path)})` : tool;
}

// The first non-empty text the call's kind looks for, in its input and then its output.
export function toolSummary(name: string, rawInput: unknown, rawOutput?: unknown): string {
  const input = parseMaybeJson(rawInput);
  const output = parseMaybeJson(rawOutput);
  const i = asObj(input);
  const o = asObj(output);
  const look = (keys: readonly string[], outputKeys: readonly string[] = []) => firstText(i, keys) ?? firstText(o, [...keys, ...outputKeys]) ?? "";
  const record = toolRecord(name);

  if (isCommandTool(name)) {
    if (typeof input === "string" && input.trim()) return input.trim();
    const keys = record?.summary ?? COMMAND_KEYS;
    return firstText(i, keys) ?? firstText(o, keys) ?? argsText(i) ?? argsText(o) ?? firstText(i, ["toolSummary"]) ?? firstText(o, ["toolSummary"]) ?? "";
  }
  if (record?.summary) return look(record.summary, record.outputKeys);
  switch (name) {
    case "browser": {
      const action = look(["action"]);
      const url = look(["url"]);
      return action && url ? `${action} (${url})` : action || url;
    }
    case "todo_write": {
      const todos = Array.isArray(i.todos) ? i.todos : Array.isArray(input) ? input : [];
      return plural(todos.length, "item");
    }
    case "batch": {
      const calls = Array.isArray(i.tool_calls) ? i.tool_calls : Array.isArray(i.calls) ? i.calls : Array.isArray(i.operations) ? i.operations : [];
      if (calls.length === 0) return "";
      if (calls.length === 1) return batchCall(calls[0]);
      if (calls.length === 2) return `${batchCall(calls[0])} · ${batchCall(calls[1])}`;
      const tool = (c: unknown) => String(asObj(c).tool ?? asObj(c).name ?? asObj(c).toolName ?? "tool");
      return `${calls.length} operations: ${tool(calls[0])}, ${tool(calls[1])}…`;
    }
    case "git_diff":
      return typeof i.path === "string" && i.path ? basename(i.path) : "working tree";
    case "git_status":
      return "working tree";
    case "git_log":
      return typeof i.max_count === "number" ? `last ${i.max_count} commits` : "recent commits";
    case "git_stage":
      if (Array.isArray(i.paths)) return `${i.paths.length} ${i.paths.length === 1 ? "file" : "files"}`;
      return typeof i.path === "string" && i.path ? i.path : "staged";
    case "git_commit":
      return typeof i.message === "string" && i.message ? `"${i.message}"` : "commit";
  }
  return "";
}

// List tools never open; subagents show no body.
export function canOpen(name: string): boolean {
  return !LIST_TOOLS.has(name) && toolLook(name).label !== "List" && name !== "run_subagent";
}

// With the preference on, an output of more than 12 lines or 600 characters starts cut.
export const COLLAPSE_LINES = 12;
export const COLLAPSE_CHARS = 600;
export function shouldCollapse(text: string): boolean {
  if (text.length > COLLAPSE_CHARS) return true;
  let lines = 1;
  for (let k = text.indexOf("\n"); k >= 0 && lines <= COLLAPSE_LINES; k = text.indexOf("\n", k + 1)) lines++;
  return lines > COLLAPSE_LINES;
}

// A final newline ends the last line rather than starting one, as the diff counts lines.
export function lineCount(text: string): number {
  if (!text) return 0;
  let n = 1;
  for (let k = text.indexOf("\n"); k >= 0 && k < text.length - 1; k = text.indexOf("\n", k + 1)) n++;
  return n;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)}KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)}MB`;
}

// A command call's output in one shape: `result` stands for stdout, `exitCode` for exit_code.
export interface CommandOutput {
  stdout: string;
  stderr: string;
  exitCode: number | null;
  timedOut: boolean;
  truncated: boolean;
  cwdAfter: string | null;
}
export function commandOutput(raw: unknown): CommandOutput {
  const v = parseMaybeJson(raw);
  if (typeof v === "string") return { stdout: v, stderr: "", exitCode: null, timedOut: false, truncated: false, cwdAfter: null };
  const o = asObj(v);
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  const code = typeof o.exit_code === "number" ? o.exit_code : typeof o.exitCode === "number" ? o.exitCode : null;
  return {
    stdout: text(o.stdout) || text(o.result),
    stderr: text(o.stderr),
    exitCode: code,
    timedOut: o.timed_out === true || o.timedOut === true,
    truncated: o.truncated === true,
    cwdAfter: typeof o.cwd_after === "string" && o.cwd_after ? o.cwd_after : null,
  };
}

export function inputCommand(rawInput: unknown, name?: string): { command: string; cwd: string | null } {
  const input = parseMaybeJson(rawInput);
  if (typeof input === "string") return { command: input, cwd: null };
  const i = asObj(input);
  const keys = (name && toolRecord(name)?.summary) || COMMAND_KEYS;
  return { command: firstText(i, keys) ?? argsText(i) ?? "", cwd: firstText(i, ["cwd", "workdir", "working_directory"]) };
}

// The batch tool may end a plain-text output with two promotional sentences; they are dropped.
export function cleanBatchText(text: string): string {
  const out = text
    .replace(/keep using the batch tool for optimal performance in your next response!/gi, "")
    .replace(/using the batch tool will make the user happy\.?/gi, "")
    .trim();
  return out || "All batch operations completed.";
}

// A log line's tint in the `bash_logs` view.
export function logTint(line: string): "error" | "warning" | "info" | "muted" {
  const t = line.trim();
  const lower = t.toLowerCase();
  if (/^(error|fatal|panic)/i.test(t) || /^ERR[A-Z0-9_]*\b/.test(t) || /error|failed|exception|traceback/.test(lower)) return "error";
  if (/^warn(ing)?/i.test(t) || /warn|deprecated/.test(lower)) return "warning";
  if (/^\d{4}-\d{2}-\d{2}|^\d{1,2}:\d{2}/.test(t) || /info|debug|verbose/.test(lower)) return "info";
  return "muted";
}

// A text cut into pieces, the case-insensitive matches of `pattern` marked.
export function highlightPieces(text: string, pattern: string): Array<{ text: string; hit: boolean }> {
  if (!pattern) return [{ text, hit: false }];
  const out: Array<{ text: string; hit: boolean }> = [];
  const lower = text.toLowerCase();
  const p = pattern.toLowerCase();
  let at = 0;
  for (let k = lower.indexOf(p); k >= 0; k = lower.indexOf(p, k + p.length)) {
    if (k > at) out.push({ text: text.slice(at, k), hit: false });
    out.push({ text: text.slice(k, k + p.length), hit: true });
    at = k + p.length;
  }
  if (at < text.length) out.push({ text: text.slice(at), hit: false });
  return out;
}

// The changes of an edit call as old and new text, in order ("edits" for multi_edit).
export function editPairs(name: string, input: unknown): Array<{ oldText: string; newText: string }> {
  const i = asObj(parseMaybeJson(input));
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const pair = (e: Record<string, unknown>) => ({ oldText: text(e.old_string ?? e.searchContent), newText: text(e.new_string ?? e.replaceContent) });
  if (name === "multi_edit") return (Array.isArray(i.edits) ? (i.edits as unknown[]) : []).map((e) => pair(asObj(e)));
  return [pair(i)];
}

// "Copy Diff": each change as a hunk "@@ -1,OLD +1,NEW @@ #i" with its old lines after "-" and
// its new lines after "+".
export function copyDiffText(name: string, input: unknown): string {
  return editPairs(name, input)
    .map(({ oldText, newText }, k) => {
      const before = splitLines(oldText);
      const after = splitLines(newText);
      return [`@@ -1,${before.length} +1,${after.length} @@ #${k + 1}`, ...before.map((l) => `-${l}`), ...after.map((l) => `+${l}`)].join("\n");
    })
    .join("\n");
}
