// The compact trace chain drawn inside a reply's process group: a run of tool calls becomes a
// list of nodes (a primary word, a target, a status, meta and a few lines of details), under a
// header that counts them. Pure: no DOM, no stores.
import { editCallChange, parseUnifiedPatch, type DiffLine } from "../../../kit/diff/diff";
import { asObj, commandOutput, inputCommand, isToolPart, parseMaybeJson, toolLook, toolPartName, toolSummary } from "./rules";
import { namesOfKind } from "./toolRecords";

type Obj = Record<string, unknown>;
export type ChainPart = Obj & { type: string };
const str = (v: unknown) => (typeof v === "string" ? v : "");
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const TERMINAL_TOOLS = namesOfKind("command", "terminal");
const FILE_EDIT_TOOLS = namesOfKind("edit", "write", "patch");
const QUESTION_TOOLS = namesOfKind("question");
export const READ_LINES = 400;
export const DETAIL_LINES = 8;

const LANGUAGES: Record<string, string> = {
  ts: "ts",
  tsx: "tsx",
  js: "js",
  jsx: "jsx",
  json: "json",
  css: "css",
  md: "markdown",
  rs: "rust",
  py: "python",
  go: "go",
  sql: "sql",
  toml: "toml",
  yml: "yaml",
  yaml: "yaml",
  html: "html",
};

// The highlighting language of a file by its extension, or null for one shown plain.
export function languageOf(path: string): string | null {
  const base = path.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot > 0 ? (LANGUAGES[base.slice(dot + 1).toLowerCase()] ?? null) : null;
}

export type NodeStatus = "completed" | "failed" | "running";
export function nodeStatus(state: unknown): NodeStatus {
  if (state === "output-available") return "completed";
  if (state === "output-error" || state === "output-denied") return "failed";
  return "running";
}

interface NodeBase {
  tool: string;
  primary: string;
  target: string;
  status: NodeStatus;
}
export type TraceNode =
  | (NodeBase & { kind: "run"; output: string; exitCode: number | null; durationMs: number | null })
  | (NodeBase & { kind: "read"; lines: string[]; language: string | null })
  | (NodeBase & { kind: "edit"; rows: DiffLine[]; additions: number; deletions: number })
  | (NodeBase & { kind: "other"; errorLines: string[] });

// A terminal call's output as one text: stdout and stderr trimmed and joined, else the first
// text field the output has, else the call's error.
function terminalOutput(part: ChainPart): string {
  const o = commandOutput(part.output);
  const joined = [o.stdout.trim(), o.stderr.trim()].filter(Boolean).join("\n");
  if (joined) return joined;
  const obj = asObj(parseMaybeJson(part.output));
  for (const key of ["content", "text", "message", "error"]) {
    const v = str(obj[key]).trim();
    if (v) return v;
  }
  return str(part.errorText).trim();
}

function patchRows(input: unknown): { lines: DiffLine[]; additions: number; deletions: number; path: string } | null {
  const v = parseMaybeJson(input);
  const i = asObj(v);
  const text = typeof v === "string" ? v : str(i.patch) || str(i.diff) || str(i.input);
  const files = text ? parseUnifiedPatch(text) : [];
  if (!files.length) return null;
  return {
    lines: files.flatMap((f) => f.hunks.flatMap((h) => h.lines)),
    additions: files.reduce((n, f) => n + f.additions, 0),
    deletions: files.reduce((n, f) => n + f.deletions, 0),
    path: files.map((f) => f.displayPath).join(", "),
  };
}

// The node a call becomes; null for a terminal call that names no command.
export function traceNode(part: ChainPart): TraceNode | null {
  const tool = toolPartName(part);
  const status = nodeStatus(part.state);
  if (TERMINAL_TOOLS.has(tool)) {
    const command = inputCommand(part.input, tool).command.trim();
    if (!command) return null;
    const out = asObj(parseMaybeJson(part.output));
    const code = commandOutput(part.output).exitCode;
    const duration = typeof out.duration_ms === "number" && Number.isFinite(out.duration_ms) ? out.duration_ms : null;
    return {
      kind: "run",
      tool,
      primary: tool === "bash_background" ? "Spawn" : "Run",
      target: command.split("\n")[0],
      status,
      output: terminalOutput(part),
      // A failed run that reports no code counts as exit 1; a denied one never ran.
      exitCode: code ?? (part.state === "output-error" ? 1 : null),
      durationMs: duration,
    };
  }
  if (tool === "read_file") {
    const path = toolSummary(tool, part.input, part.output);
    const raw = parseMaybeJson(part.output);
    const o = asObj(raw);
    const text = typeof raw === "string" ? raw : str(o.content) || str(o.text);
    return { kind: "read", tool, primary: "Read", target: path, status, lines: text ? text.split("\n").slice(0, READ_LINES) : [], language: languageOf(path) };
  }
  if (FILE_EDIT_TOOLS.has(tool)) {
    const change = editCallChange(tool, part.input, part.output) ?? (tool === "apply_patch" ? patchRows(part.input) : null);
    // A write's counts wait for its answer: until then it is not known whether it replaces a file.
    const counted = tool !== "write_file" || part.output != null;
    return {
      kind: "edit",
      tool,
      primary: toolLook(tool).label,
      target: change?.path || toolSummary(tool, part.input, part.output),
      status,
      rows: change?.lines ?? [],
      additions: counted ? (change?.additions ?? 0) : 0,
      deletions: counted ? (change?.deletions ?? 0) : 0,
    };
  }
  const error = str(part.errorText).trim();
  return {
    kind: "other",
    tool,
    primary: toolLook(tool).label,
    target: toolSummary(tool, part.input, part.output),
    status,
    errorLines: error ? error.split("\n") : [],
  };
}

// Whether a call of a process group joins a chain: not one waiting for approval, not a
// question to the user, not a sub-agent run (those have their own views), and one that makes
// a node at all.
export function joinsChain(part: ChainPart): boolean {
  if (!isToolPart(part) || part.state === "approval-requested") return false;
  const tool = toolPartName(part);
  if (QUESTION_TOOLS.has(tool) || tool === "run_subagent") return false;
  return !TERMINAL_TOOLS.has(tool) || inputCommand(part.input, tool).command.trim() !== "";
}

export type ChainSegment = { kind: "chain"; parts: ChainPart[]; at: number } | { kind: "part"; part: ChainPart; at: number };

// A process group's parts with each run of consecutive chain calls gathered; `at` is the index
// of the segment's first part.
export function chainSegments(parts: readonly ChainPart[]): ChainSegment[] {
  const out: ChainSegment[] = [];
  parts.forEach((p, at) => {
    if (!joinsChain(p)) return void out.push({ kind: "part", part: p, at });
    const prev = out[out.length - 1];
    if (prev?.kind === "chain") prev.parts.push(p);
    else out.push({ kind: "chain", parts: [p], at });
  });
  return out;
}

export function chainHeader(statuses: readonly NodeStatus[]): string {
  return statuses.includes("running") ? `Working through ${plural(statuses.length, "step")}` : `Used ${plural(statuses.length, "tool")}`;
}

// Seconds: one decimal under ten, whole above.
export function durationText(ms: number): string {
  const tenths = Math.round(Math.max(0, ms) / 100);
  return tenths < 100 ? `${tenths / 10}s` : `${Math.round(tenths / 10)}s`;
}

export function nodeMetaPieces(node: TraceNode, state?: unknown): string[] {
  const out: string[] = [];
  if (node.kind === "run") {
    if (node.durationMs !== null) out.push(durationText(node.durationMs));
    if (node.exitCode !== null) out.push(`exit ${node.exitCode}`);
  }
  if (state === "output-denied") out.push("denied");
  else if (node.status === "failed") out.push("failed");
  if (node.status === "running") out.push("running");
  if (node.kind === "edit" && (node.additions || node.deletions)) out.push(`+${node.additions} −${node.deletions}`);
  return out;
}
export const nodeMeta = (node: TraceNode) => nodeMetaPieces(node).join(" · ");

// The lines a node's details hold, before any cut.
export function detailLines(node: TraceNode): number {
  switch (node.kind) {
    case "run":
      return node.output ? node.output.split("\n").length : 0;
    case "read":
      return node.lines.length;
    case "edit":
      return node.rows.length;
    case "other":
      return node.errorLines.length;
  }
}

// Details show at most eight lines; the rest is announced.
export function detailCut(total: number, max = DETAIL_LINES): { shown: number; more: string | null } {
  if (total <= max) return { shown: total, more: null };
  return { shown: max, more: `… ${plural(total - max, "more line")}` };
}
