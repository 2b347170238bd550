// The page's own file tools: reading with a line window, and editing through the edit engine
// with a one-file checkpoint and a journal entry so the turn can be rolled back.
import { contentRevision } from "../../../../platform/ids";
import { native } from "../../../../platform/native/native";
import { textOf } from "../../../../platform/native/replies/files";
import { checkpoints } from "../journal/checkpoints";
import { recordMutation } from "../journal/mutationJournal";
import { recordArtifact } from "../../../artifacts";
import { applyEdit, rememberedRevision, rememberRevision } from "./editEngine";
import { readablePath, writablePath, type Context } from "./pathGuard";
import { fail, givenPath, ok, relativeTo, text, type ToolResult } from "./results";
import { recordTelemetryEvent } from "./telemetry";

export const READ_LINE_LIMIT = 2000;
export const READ_CHAR_LIMIT = 200_000;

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
  const file = await native.readFile(path.path);
  if (file.kind !== "text") return fail(`Unable to read file: kind=${file.kind}`);
  rememberRevision(ctx.call.sessionId, path.path, contentRevision(file.content));
  return ok(readWindow(file.content, ctx.call.args.startLine, ctx.call.args.endLine));
}

// An edit's telemetry: what was done to which file, how it matched and how long it took.
function editEvent(sessionId: string | null | undefined, path: string, operation: "write" | "edit", started: number, fields: Record<string, unknown>): void {
  void recordTelemetryEvent({ type: "edit", sessionId: sessionId ?? null, path, operation, durationMs: Date.now() - started, ...fields }).catch(
    () => undefined,
  );
}

export async function editFile(ctx: Context): Promise<ToolResult> {
  const started = Date.now();
  const { args, sessionId } = ctx.call;
  const search = text(args.searchContent) || text(args.old_string);
  const replace = typeof args.replaceContent === "string" ? args.replaceContent : text(args.new_string);
  if (!search) return fail("searchContent cannot be empty");
  const path = await writablePath(ctx, givenPath(args));
  if (!path.ok) return fail(path.error);
  const file = await native.readFile(path.path);
  if (file.kind !== "text") return fail(`Unable to edit file: kind=${file.kind}`);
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
    editEvent(sessionId, path.path, "edit", started, { status: "conflict", reason, matches });
    return {
      success: false,
      error: `EDIT_CONFLICT: ${message}`,
      result: JSON.stringify({ status, path: path.path, reason, matches, expectedRevision, actualRevision, message }),
    };
  }
  await writeJournaled(ctx, path.path, outcome.content, {
    existed: true,
    beforeContent: file.content,
    beforeRevision: outcome.beforeRevision,
    afterRevision: outcome.afterRevision,
  });
  const { strategy, matches, beforeRevision, afterRevision, diff } = outcome;
  editEvent(sessionId, path.path, "edit", started, { status: "applied", strategy, matches, beforeRevision, afterRevision });
  return ok(JSON.stringify({ status: "applied", path: path.path, strategy, matches, beforeRevision, afterRevision, diff }));
}

interface Before {
  existed: boolean;
  beforeContent?: string;
  beforeRevision?: string;
  afterRevision: string;
}

// Writes a tool's new content so the turn can be rolled back: a one-file checkpoint of a file
// that exists first, then the write, then the journal entry and the artifact record.
async function writeJournaled(ctx: Context, path: string, content: string, before: Before): Promise<void> {
  const { sessionId } = ctx.call;
  let checkpointId: string | undefined;
  if (sessionId && before.existed) {
    try {
      // The back end answers the new checkpoint's id.
      checkpointId = (await checkpoints.snapshot(sessionId, [path])) || undefined;
    } catch {
      // The write goes ahead without a checkpoint; the journal keeps the text before it.
    }
  }
  await native.writeFile(path, content, "agent");
  rememberRevision(sessionId, path, before.afterRevision);
  const relPath = relativeTo(path, ctx.effectiveRoot);
  if (sessionId) {
    recordMutation({
      sessionId,
      absPath: path,
      relPath,
      kind: before.existed ? "modified" : "created",
      checkpointId,
      beforeContent: before.beforeContent,
      beforeRevision: before.beforeRevision,
      afterRevision: before.afterRevision,
    });
  }
  if (ctx.effectiveRoot && relPath !== path) {
    const kind = before.existed ? "updated" : "created";
    await recordArtifact({ workspaceRoot: ctx.effectiveRoot, absPath: path, relPath, kind, sessionId: sessionId ?? undefined }).catch(() => null);
  }
}

// The file as it is before a write: absent, or its text (a file that is not text has none).
async function currentFile(path: string): Promise<{ existed: boolean; content?: string }> {
  try {
    return { existed: true, content: textOf(await native.readFile(path)) ?? undefined };
  } catch {
    return { existed: false };
  }
}

export async function writeFile(ctx: Context): Promise<ToolResult> {
  const started = Date.now();
  const { args } = ctx.call;
  const content = args.content;
  if (typeof content !== "string") return fail('Missing required argument: "content"');
  const path = await writablePath(ctx, givenPath(args));
  if (!path.ok) return fail(path.error);
  const old = await currentFile(path.path);
  const beforeRevision = old.content === undefined ? undefined : contentRevision(old.content);
  const afterRevision = contentRevision(content);
  await writeJournaled(ctx, path.path, content, { existed: old.existed, beforeContent: old.content, beforeRevision, afterRevision });
  editEvent(ctx.call.sessionId, path.path, "write", started, { status: "applied", beforeRevision, afterRevision });
  return ok(`Successfully wrote ${content.length} characters to ${givenPath(args) || path.path}`);
}
