// The page's shell tools: one command with a time limit (moved to the background when it
// outlives it), and the background processes' start, logs, list and stop.
import { native } from "../../../../platform/native/native";
import { useBackgroundProcesses } from "../../../../workspace/processes/backgroundProcesses";
import { deriveDbCommandTitle, isDatabaseMigrationCommand, useDatabaseTasksStore } from "../../../database";
import { readablePath, type Context } from "./pathGuard";
import { fail, firstText, ok, text, type ToolResult } from "./results";
import { NO_ROOT_MESSAGE } from "./toolPaths";

const DEFAULT_TIMEOUT_MS = 30_000;

// The command from the first name an agent used for it; a list of words is joined.
function commandOf(args: Record<string, unknown>, ...keys: string[]): string {
  for (const key of keys) {
    const v = args[key];
    const line = Array.isArray(v) ? v.filter((w) => typeof w === "string").join(" ") : text(v);
    if (line.trim()) return line;
  }
  return "";
}

// The resolved `cwd`, else the base working folder.
async function workingFolder(ctx: Context): Promise<{ ok: true; path: string } | { ok: false; error: string }> {
  const given = text(ctx.call.args.cwd).trim();
  if (given) return readablePath(ctx, given);
  return ctx.baseCwd ? { ok: true, path: ctx.baseCwd } : { ok: false, error: NO_ROOT_MESSAGE };
}

// The back end counts whole seconds; a limit under one second still gets one.
export const timeLimitSeconds = (timeoutMs: unknown) => Math.max(1, Math.round((Number(timeoutMs) || DEFAULT_TIMEOUT_MS) / 1000));

export const backgroundText = (seconds: number, handle: number | string, output: string) =>
  `Command is still running after ${seconds}s and was moved to the background (processId ${handle}). It was NOT killed. ` +
  "Use bash_logs with that processId to read new output, bash_list to see all running processes, or bash_kill to stop it." +
  (output ? `\n\nOutput so far:\n${output}` : "");

export async function runCommand(ctx: Context): Promise<ToolResult> {
  const command = commandOf(ctx.call.args, "command", "cmd", "CommandLine", "commandLine", "command_line", "script", "exec", "args");
  if (!command.trim()) return fail("command argument is required");
  const cwd = await workingFolder(ctx);
  if (!cwd.ok) return fail(cwd.error);
  const seconds = timeLimitSeconds(ctx.call.args.timeoutMs);
  const started = Date.now();
  const run = await native.runCommand(command, cwd.path, seconds);
  const { stdout, stderr } = run;
  if (run.detached) {
    const processId = String(run.handle ?? "");
    const output = [stdout, stderr].filter(Boolean).join("\n");
    return { success: true, result: backgroundText(seconds, processId, output), command, stdout, stderr, detached: true, processId };
  }
  // A run the back end stopped, or whose end it could not read, has no exit code: that is a
  // failure, never a pass.
  const exitCode = run.exit_code;
  const answer: ToolResult = { success: exitCode === 0, result: stdout || stderr, command, stdout, stderr, exitCode };
  if (exitCode !== 0) answer.error = stderr || endedText(run.timed_out, exitCode, seconds);
  if (isDatabaseMigrationCommand(command)) recordMigration(ctx, command, answer, Date.now() - started);
  return answer;
}

function endedText(timedOut: boolean, exitCode: number | null, seconds: number): string {
  if (exitCode !== null) return `Command exited with code ${exitCode}`;
  return timedOut ? `Command timed out after ${seconds}s and was stopped` : "Command ended without an exit code";
}

// A database migration run from the shell shows in the database studio's task list.
function recordMigration(ctx: Context, command: string, answer: ToolResult, durationMs: number): void {
  useDatabaseTasksStore.getState().addTask({
    type: "migration",
    title: deriveDbCommandTitle(command),
    statement: command,
    status: answer.success ? "success" : "error",
    durationMs,
    ...(answer.error ? { error: answer.error } : {}),
    agentName: text(ctx.call.args.agentName) || "Agent",
    workspaceId: ctx.effectiveRoot ?? undefined,
    source: "cli",
  });
}

const handleOf = (args: Record<string, unknown>): number | null => {
  const v = args.processId ?? args.handle;
  const n = typeof v === "number" ? v : typeof v === "string" && /^\d+$/.test(v.trim()) ? Number(v.trim()) : NaN;
  return Number.isInteger(n) && n >= 0 ? n : null;
};
const MISSING_HANDLE = "processId argument is required (the number bash_background or run_command gave).";

// The terminal menu lists the process under the agent's name for it, among the chat's own
// processes. Labelling is a courtesy: the process runs whether or not it sticks.
function labelProcess(handle: number, name: string, uiSessionId: string) {
  if (!Number.isInteger(handle)) return;
  try {
    const processes = useBackgroundProcesses.getState();
    if (name) processes.setProcessName(handle, name);
    if (uiSessionId) processes.tagProcessSession(handle, uiSessionId);
    void processes.refreshProcesses();
  } catch (error) {
    console.warn("[torvanel] labelling a background process failed:", error);
  }
}

export async function bashBackground(ctx: Context): Promise<ToolResult> {
  const command = firstText(ctx.call.args, "command", "cmd");
  if (!command) return fail("command argument is required");
  const cwd = await workingFolder(ctx);
  if (!cwd.ok) return fail(cwd.error);
  const handle = await native.shellBgSpawn(command, cwd.path);
  labelProcess(handle, text(ctx.call.args.name).trim(), text(ctx.call.uiSessionId).trim());
  return ok({ processId: String(handle), command, cwd: cwd.path, status: "running" });
}

// The last `lines` lines of a text; a trailing line break is not a line of its own.
export function lastLines(logs: string, lines: number): { logs: string; dropped: number } {
  const trailing = logs.endsWith("\n");
  const all = (trailing ? logs.slice(0, -1) : logs).split("\n");
  if (!logs || all.length <= lines) return { logs, dropped: 0 };
  return { logs: all.slice(-lines).join("\n") + (trailing ? "\n" : ""), dropped: all.length - lines };
}

export async function bashLogs(ctx: Context): Promise<ToolResult> {
  const handle = handleOf(ctx.call.args);
  if (handle === null) return fail(MISSING_HANDLE);
  const offset = Math.max(0, Math.floor(Number(ctx.call.args.offset) || 0));
  const answer = await native.shellBgLogs(handle, offset);
  const lines = Math.floor(Number(ctx.call.args.lines) || 0);
  const picked = lines > 0 ? lastLines(answer.bytes, lines) : { logs: answer.bytes, dropped: 0 };
  const result: Record<string, unknown> = { processId: String(handle), logs: picked.logs, exited: answer.exited };
  if (answer.exited) result.exitCode = answer.exit_code;
  if (picked.dropped > 0) result.droppedLines = picked.dropped;
  if (answer.dropped > 0) result.droppedBytes = answer.dropped;
  result.nextOffset = answer.next_offset;
  return ok(result);
}

export async function bashList(now = Date.now()): Promise<ToolResult> {
  const list = await native.shellBgList();
  const processes = list.map((p) => ({
    processId: String(p.handle),
    command: p.command,
    cwd: p.cwd,
    runtimeMs: Math.max(0, now - p.started_at_ms),
    startedAt: new Date(p.started_at_ms).toISOString(),
    exited: p.exited,
    exitCode: p.exit_code,
  }));
  return ok({ processes, running: processes.filter((p) => !p.exited).length, total: processes.length });
}

export async function bashKill(ctx: Context): Promise<ToolResult> {
  const handle = handleOf(ctx.call.args);
  if (handle === null) return fail(MISSING_HANDLE);
  await native.shellBgKill(handle);
  return ok({ processId: String(handle), status: "terminated" });
}
