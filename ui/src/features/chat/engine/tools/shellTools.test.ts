// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDatabaseTasksStore } from "../../../database";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { installActionHandlers, type ActionHandlers } from "../../../../workspace/actions/windowActions";
import { menuProcesses, useBackgroundProcesses } from "../../../../workspace/processes/backgroundProcesses";
import { DesktopToolExecutor, type ToolCall } from "./DesktopToolExecutor";
import { lastLines } from "./shellTools";
import { NO_ROOT_MESSAGE } from "./toolPaths";
import { commandRun, guardsPass, toolRun } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = installHostBridge({
    answers: {
      ...guardsPass,
      fs_canonicalize: (a: Record<string, unknown>) => a.path,
      shell_run_command: commandRun({ stdout: "ok\n", stderr: "", exit_code: 0 }),
    },
  });
});
afterEach(() => bridge.remove());

const run = (tool: string, args: Record<string, unknown>, extra: Partial<ToolCall> = {}) =>
  DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", cwd: "/p/app", sessionId: "s1", ...extra });
const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

describe("run_command", () => {
  it.each([
    [
      { command: "ls", timeoutMs: 45_000 },
      { command: "ls", cwd: "/p/app", timeoutSecs: 45 },
    ],
    [
      { cmd: "ls", timeoutMs: 400 },
      { command: "ls", timeoutSecs: 1 },
    ],
    [
      { args: ["git", "status"], cwd: "lib" },
      { command: "git status", cwd: "/p/lib", timeoutSecs: 30 },
    ],
    [
      { CommandLine: "pwd", timeoutMs: 1500 },
      { command: "pwd", timeoutSecs: 2 },
    ],
  ])("%j runs as %j", async (args, expected) => {
    expect(await run("run_command", args)).toMatchObject({ success: true, result: "ok\n", exitCode: 0 });
    expect(sent("shell_run_command")[0]).toMatchObject(expected);
  });

  it("a command that outlives its limit answers the background text verbatim with its processId", async () => {
    bridge.answers.shell_run_command = commandRun({ stdout: "building…", stderr: "", exit_code: null, detached: true, handle: 7 });
    expect(await run("shell", { command: "npm run dev", timeoutMs: 2000 })).toMatchObject({
      success: true,
      detached: true,
      processId: "7",
      result:
        "Command is still running after 2s and was moved to the background (processId 7). It was NOT killed. Use bash_logs with that processId to read new output, bash_list to see all running processes, or bash_kill to stop it.\n\nOutput so far:\nbuilding…",
    });
  });

  it.each([
    [commandRun({ stdout: "", stderr: "boom", exit_code: 2 }), { success: false, error: "boom", result: "boom", exitCode: 2 }],
    [commandRun({ stdout: "partial", stderr: "", exit_code: 1 }), { success: false, error: "Command exited with code 1", result: "partial" }],
    [
      commandRun({ stdout: "half", stderr: "", exit_code: null, timed_out: true }),
      { success: false, error: "Command timed out after 30s and was stopped", exitCode: null },
    ],
    [commandRun({ stdout: "", stderr: "", exit_code: null }), { success: false, error: "Command ended without an exit code", exitCode: null }],
  ])("a failing command %j answers %j", async (answer, expected) => {
    bridge.answers.shell_run_command = answer;
    expect(await run("bash_run", { command: "make" })).toMatchObject(expected);
  });

  it("a database migration run from the shell is listed in the database tasks, a plain command is not", async () => {
    useDatabaseTasksStore.getState().clearTasks();
    bridge.answers.shell_run_command = commandRun({ stdout: "", stderr: "P1001: can't reach database", exit_code: 1 });
    await run("run_command", { command: "npx prisma migrate dev" });
    await run("run_command", { command: "npm test" });
    expect(useDatabaseTasksStore.getState().tasks).toMatchObject([
      {
        type: "migration",
        title: "Prisma Migrate",
        statement: "npx prisma migrate dev",
        status: "error",
        error: "P1001: can't reach database",
        workspaceId: "/p",
        source: "cli",
        agentName: "Agent",
      },
    ]);
  });

  it.each([
    [{ command: "  " }, {}, "command argument is required"],
    [{ command: "ls", cwd: "../elsewhere" }, {}, 'PATH_ESCAPES_WORKSPACE: "../elsewhere" resolves outside the workspace root — refused.'],
    [{ command: "ls" }, { workspaceRoot: null, cwd: null }, NO_ROOT_MESSAGE],
  ])("%j fails: %s", async (args, extra, error) => {
    expect(await run("run_command", args, extra)).toEqual({ success: false, error });
    expect(sent("shell_run_command")).toEqual([]);
  });
});

describe("background processes", () => {
  it.each([
    ["a\nb\nc\nd\n", 2, "c\nd\n", 2],
    ["a\nb\nc", 2, "b\nc", 1],
    ["a\nb\n", 5, "a\nb\n", 0],
    ["", 2, "", 0],
  ])("the last lines of %j (%d) are %j, %d dropped", (logs, lines, kept, dropped) => {
    expect(lastLines(logs, lines)).toEqual({ logs: kept, dropped });
  });

  it("starts, reads, lists and stops a process, sending its handle as a number", async () => {
    bridge.answers.shell_bg_spawn = 4;
    bridge.answers.shell_bg_logs = { bytes: "one\ntwo\nthree\n", next_offset: 14, dropped: 3, exited: true, exit_code: 0 };
    bridge.answers.shell_bg_list = [{ handle: 4, command: "sleep 9", cwd: "/p", started_at_ms: Date.now() - 1000, exited: false, exit_code: null }];
    expect(await run("bash_background", { command: "sleep 9", cwd: "." })).toEqual({
      success: true,
      result: { processId: "4", command: "sleep 9", cwd: "/p", status: "running" },
    });
    expect(await run("bash_logs", { processId: "4", lines: 2, offset: 5 })).toEqual({
      success: true,
      result: { processId: "4", logs: "two\nthree\n", exited: true, exitCode: 0, droppedLines: 1, droppedBytes: 3, nextOffset: 14 },
    });
    expect(sent("shell_bg_logs")[0]).toMatchObject({ handle: 4, sinceOffset: 5 });
    const listed = (await run("bash_list", {})).result as { processes: Array<Record<string, unknown>>; running: number; total: number };
    expect(listed).toMatchObject({ running: 1, total: 1, processes: [{ processId: "4", command: "sleep 9", exited: false, exitCode: null }] });
    expect(listed.processes[0].runtimeMs).toBeGreaterThanOrEqual(1000);
    expect(await run("bash_kill", { handle: 4 })).toEqual({ success: true, result: { processId: "4", status: "terminated" } });
    expect(sent("shell_bg_kill")).toEqual([{ handle: 4 }]);
    expect((await run("bash_kill", { processId: "four" })).success).toBe(false);
  });
  it("names the process and tags it with the chat, so the terminal menu lists it as the chat's", async () => {
    bridge.answers.shell_bg_spawn = 7;
    bridge.answers.shell_bg_list = [{ handle: 7, command: "npm run dev", cwd: "/p/app", started_at_ms: Date.now(), exited: false, exit_code: null }];
    const started = await run("bash_background", { command: "npm run dev", name: "Docs site" }, { uiSessionId: "chat-1" });
    expect(started).toEqual({ success: true, result: { processId: "7", command: "npm run dev", cwd: "/p/app", status: "running" } });
    await vi.waitFor(() => expect(useBackgroundProcesses.getState().processes).toMatchObject([{ handle: 7, name: "Docs site", sessionId: "chat-1" }]));
    expect(menuProcesses(useBackgroundProcesses.getState().processes, "chat-1").map((p) => p.handle)).toEqual([7]);
  });

  it("without a name or a chat the process keeps the name of its command and no tag", async () => {
    bridge.answers.shell_bg_spawn = 8;
    bridge.answers.shell_bg_list = [{ handle: 8, command: "npx vite", cwd: "/p/app", started_at_ms: Date.now(), exited: false, exit_code: null }];
    await run("bash_background", { command: "npx vite" });
    await vi.waitFor(() => expect(useBackgroundProcesses.getState().processes).toMatchObject([{ handle: 8, name: "Vite Dev Server" }]));
    expect(useBackgroundProcesses.getState().processes[0].sessionId).toBeUndefined();
  });
});

describe("terminal, delegation and back-end-run tools", () => {
  it("opens a terminal tab in the working folder", async () => {
    const seen: unknown[] = [];
    const stop = installActionHandlers({ "open-terminal": (a: { options: unknown }) => void seen.push(a.options) } as unknown as ActionHandlers);
    expect(await run("gui_control", { action: "open_terminal" })).toEqual({ success: true, result: "Opened new terminal session" });
    await vi.waitFor(() => expect(seen).toEqual([{ cwd: "/p/app" }]));
    stop();
  });

  it("runs apply_patch in the back end with the chat's permission mode and its gate on", async () => {
    bridge.answers.harness_execute_tool = toolRun({ success: false, error: "Refused: approval required", reminder: "Ask first." });
    expect(await run("apply_patch", { patch: "x" }, { permissionMode: "ask" })).toEqual({
      success: false,
      result: null,
      error: "Refused: approval required",
      reminder: "Ask first.",
    });
    expect(sent("harness_execute_tool")[0]).toMatchObject({
      sessionId: "s1",
      tool: "apply_patch",
      workspaceRoot: "/p",
      sandboxMode: "workspace-write",
      permissionMode: "ask",
      enforcePermissions: true,
    });
    bridge.answers.harness_execute_tool = toolRun({ result: "{}" });
    await run("verify_project", {});
    expect(sent("harness_execute_tool")[1]).toMatchObject({ args: { cwd: "/p/app" }, permissionMode: "approve-safe", enforcePermissions: true });
  });

  it("answers delegation without doing it", async () => {
    expect(await run("delegate_task", { task: "x" }, { workspaceRoot: null })).toEqual({
      success: true,
      result: { delegated: true, note: "Handled server-side by the agent runtime." },
    });
    expect((await run("request_delegation", {})).error).toMatch(/^request_delegation is a server-side budget control/);
  });
});
