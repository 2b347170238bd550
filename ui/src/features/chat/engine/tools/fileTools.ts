// The page's own file tools: reading with a line window, and editing through the edit engine
// with a one-file checkpoint and a journal entry so the turn can be rolled back.
import { contentRevision } from "../../../../platform/ids";
import { native } from "../../../../platform/native/native";
import { checkpoints } from "../journal/checkpoints";
import { recordMutation } from "../journal/mutationJournal";
import type { ToolResult } from "./DesktopToolExecutor";
import { applyEdit, rememberedRevision, rememberRevision } from "./editEngine";
import { readablePath, writablePath, type Context } from "./pathGuard";

export const READ_LINE_LIMIT = 2000;
export const READ_CHAR_LIMIT = 200_000;

interface FileRead {
  kind?: string;
  content?: string;
}

const ok = (result: unknown): ToolResult => ({ success: true, result });
const fail = (error: string): ToolResult => ({ success: false, error });
const text = (v: unknown) => (typeof v === "string" ? v : "");
const givenPath = (args: Record<string, unknown>) => text(args.path) || text(args.filePath);
const relativeTo = (path: string, root: string | null) =>
  root && path.startsWith(root.replace(/\/+$/, "") + "/") ? path.slice(root.replace(/\/+$/, "").length + 1) : path;

// The text with an optional 1-based inclusive line window, cut to the read limits; the note
// gives the whole file's totals so the agent knows how far to page.
export function readWindow(content: string, startLine?: unknown, endLine?: unknown): string {
  const lines = content.split("\n");
  const hasRange = startLine !== undefined || endLine !== undefined;
  const start = Math.max(1, Math.floor(Number(startLine) || 1));
  const end = Math.min(lines.length, Math.floor(Number(endLine) || lines.length));
  let picked = hasRange ? lines.slice(start - 1, end) : lines;
  let cut = false;
  if (picked.length > READ_LINE_LIMIT) {
    picked = picked.slice(0, READ_LINE_LIMIT);
    cut = true;
  }
  let out = picked.join("\n");
  if (out.length > READ_CHAR_LIMIT) {
    out = out.slice(0, READ_CHAR_LIMIT);
    cut = true;
  }
  if (cut) out += `\n\n… [truncated by Torvanel: ${lines.length} lines / ${content.length} chars total. Pass startLine/endLine to read further.]`;
  return out;
}

export async function readFile(ctx: Context): Promise<ToolResult> {
  const path = await readablePath(ctx, givenPath(ctx.call.args));
  if (!path.ok) return fail(path.error);
  const file = await native.readFile<FileRead>(path.path);
  if (file?.kind !== "text" || typeof file.content !== "string") return fail(`Unable to read file: kind=${file?.kind ?? "unknown"}`);
  rememberRevision(ctx.call.sessionId, path.path, contentRevision(file.content));
  return ok(readWindow(file.content, ctx.call.args.startLine, ctx.call.args.endLine));
}

export async function editFile(ctx: Context): Promise<ToolResult> {
  const { args, sessionId } = ctx.call;
  const search = text(args.searchContent) || text(args.old_string);
  const replace = typeof args.replaceContent === "string" ? args.replaceContent : text(args.new_string);
  if (!search) return fail("searchContent cannot be empty");
  const path = await writablePath(ctx, givenPath(args));
  if (!path.ok) return fail(path.error);
  const file = await native.readFile<FileRead>(path.path);
  if (file?.kind !== "text" || typeof file.content !== "string") return fail(`Unable to edit file: kind=${file?.kind ?? "unknown"}`);
  const outcome = applyEdit({
    path: path.path,
    content: file.content,
    search,
    replace,
    policy: args.matchPolicy === "first" ? "first" : "unique",
    expectedRevision: text(args.expectedRevision) || rememberedRevision(sessionId, path.path),
  });
  if (outcome.status === "conflict") {
    const { status, reason, matches, expectedRevision, actualRevision, message } = outcome;
    return {
      success: false,
      error: `EDIT_CONFLICT: ${message}`,
      result: JSON.stringify({ status, path: path.path, reason, matches, expectedRevision, actualRevision, message }),
    };
  }
  let checkpointId: string | undefined;
  if (sessionId) {
    try {
      checkpointId = (await checkpoints.snapshot<{ id?: string }>(sessionId, [path.path]))?.id;
    } catch {
      // The edit goes ahead without a checkpoint; the journal keeps the text before it.
    }
  }
  await native.writeFile(path.path, outcome.content, "agent");
  rememberRevision(sessionId, path.path, outcome.afterRevision);
  if (sessionId) {
    recordMutation({
      sessionId,
      absPath: path.path,
      relPath: relativeTo(path.path, ctx.effectiveRoot),
      kind: "modified",
      checkpointId,
      beforeContent: file.content,
      beforeRevision: outcome.beforeRevision,
      afterRevision: outcome.afterRevision,
    });
  }
  const { strategy, matches, beforeRevision, afterRevision, diff } = outcome;
  return ok(JSON.stringify({ status: "applied", path: path.path, strategy, matches, beforeRevision, afterRevision, diff }));
}
