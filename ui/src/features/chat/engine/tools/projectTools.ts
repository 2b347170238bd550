// The project tools the page runs itself when a call reaches beyond the workspace root: the
// repository index's queries and the project's verification checks, each reported to telemetry.
import { native } from "../../../../platform/native/native";
import { queryRepoIndex } from "../context/repoIndex";
import { readablePath, type Context } from "./pathGuard";
import { fail, ok, text, type ToolResult } from "./results";
import { recordTelemetryEvent } from "./telemetry";

const INDEX_OPERATIONS = new Set(["summary", "search", "importers", "file_symbols", "entry_points"]);
const FAILURE_CODES_MAX = 20;

// Only the lists matter here, not what they hold.
type Counted = {
  results?: readonly unknown[] | undefined;
  importers?: readonly unknown[] | undefined;
  entryPoints?: readonly unknown[] | undefined;
  file?: unknown;
};

// How many things an index answer found, by operation.
export function indexResultCount(operation: string, answer: Counted): number | undefined {
  switch (operation) {
    case "search":
      return answer.results?.length ?? 0;
    case "importers":
      return answer.importers?.length ?? 0;
    case "entry_points":
      return answer.entryPoints?.length ?? 0;
    case "file_symbols":
      return answer.file ? 1 : 0;
    default:
      return undefined;
  }
}

export async function repoIndex(ctx: Context): Promise<ToolResult> {
  if (!ctx.effectiveRoot) return fail("No workspace root");
  const started = Date.now();
  const args = ctx.call.args;
  const given = text(args.operation);
  const operation = INDEX_OPERATIONS.has(given) ? given : "summary";
  const limit = Number(args.limit);
  const answer = await queryRepoIndex(ctx.effectiveRoot, {
    operation,
    ...(text(args.query) ? { query: text(args.query) } : {}),
    ...(text(args.path) ? { path: text(args.path) } : {}),
    ...(Number.isFinite(limit) && limit > 0 ? { limit: Math.floor(limit) } : {}),
  });
  void recordTelemetryEvent({
    type: "index",
    sessionId: ctx.call.sessionId ?? null,
    operation,
    durationMs: Date.now() - started,
    truncated: answer.truncated,
    ...(indexResultCount(operation, answer) !== undefined ? { resultCount: indexResultCount(operation, answer) } : {}),
  }).catch(() => undefined);
  return ok(JSON.stringify(answer));
}

interface Command {
  id: string;
  label: string;
  command: string;
  timeoutMs?: number;
}

// The checks as given: a list or a JSON text of one; blank commands dropped, ids numbered.
export function verificationCommands(given: unknown): Command[] {
  let list = given;
  if (typeof given === "string") {
    try {
      list = JSON.parse(given);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list)) return [];
  const out: Command[] = [];
  for (const entry of list) {
    const e = (entry ?? {}) as Record<string, unknown>;
    const command = text(e.command).trim();
    if (!command) continue;
    // The back end names every check; one given without a name goes by its command.
    const c: Command = { id: text(e.id).trim() || `check_${out.length + 1}`, label: text(e.label) || command, command };
    if (typeof e.timeoutMs === "number") c.timeoutMs = e.timeoutMs;
    out.push(c);
  }
  return out;
}

export async function verifyProject(ctx: Context): Promise<ToolResult> {
  if (!ctx.effectiveRoot) return fail("No workspace root");
  const started = Date.now();
  const args = ctx.call.args;
  let cwd = ctx.baseCwd ?? undefined;
  if (text(args.cwd).trim()) {
    const resolved = await readablePath(ctx, text(args.cwd).trim());
    if (!resolved.ok) return fail(resolved.error);
    cwd = resolved.path;
  }
  const commands = verificationCommands(args.commands);
  const timeoutMs = Number(args.timeoutMs);
  const report = await native.harnessRunVerification(
    ctx.effectiveRoot,
    cwd,
    commands.length ? commands : undefined,
    Number.isFinite(timeoutMs) && timeoutMs > 0 ? timeoutMs : undefined,
  );
  void recordTelemetryEvent({
    type: "verify",
    sessionId: ctx.call.sessionId ?? null,
    overall: report.overall,
    project: report.project,
    ...(report.packageManager ? { packageManager: report.packageManager } : {}),
    durationMs: Date.now() - started,
    checks: report.checks.map((c) => ({
      id: c.id,
      status: c.status,
      exitCode: c.exitCode,
      durationMs: c.durationMs,
      failureCount: c.failures.length,
      failureCodes: [...new Set(c.failures.map((f) => f.code || "UNKNOWN"))].slice(0, FAILURE_CODES_MAX),
    })),
  }).catch(() => undefined);
  const json = JSON.stringify(report);
  if (report.overall === "inconclusive") return { success: false, result: json, error: report.reason || "VERIFICATION_INCONCLUSIVE" };
  return ok(json);
}
