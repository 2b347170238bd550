// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { DesktopToolExecutor } from "./DesktopToolExecutor";
import { indexResultCount, verificationCommands } from "./projectTools";
import { resetTelemetry, telemetryEvents } from "./telemetry";
import { guardsPass, indexAnswer, verificationCheck, verificationReport } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => {
  resetTelemetry();
  bridge = installHostBridge({ answers: { ...guardsPass, fs_canonicalize: (a: Record<string, unknown>) => a.path } });
});
afterEach(() => bridge.remove());

// A call reaching a second folder runs these rows in the page rather than in the back end.
const run = (tool: string, args: Record<string, unknown>) =>
  DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", allowedRoots: ["/q"], cwd: "/p/app", sessionId: "s1" });
const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

describe("repo_index and verify_project in the page", () => {
  it.each([
    ["search", { results: [1, 2] }, 2],
    ["importers", { importers: [1] }, 1],
    ["entry_points", { entryPoints: [] }, 0],
    ["file_symbols", { file: { path: "a" } }, 1],
    ["file_symbols", { file: null }, 0],
    ["summary", {}, undefined],
  ])("%s answering %j counts %s", (operation, answer, n) => {
    expect(indexResultCount(operation, answer)).toBe(n);
  });

  it("queries the index of the effective root and records what it found", async () => {
    bridge.answers.harness_query_repo_index = indexAnswer("search", { query: "parser", total: 1, results: [{ path: "a.ts", match: "path", importers: 0 }] });
    const out = await run("repo_index", { operation: "search", query: "Parser", limit: 5 });
    expect(JSON.parse(out.result as string)).toMatchObject({ results: [{ path: "a.ts" }] });
    expect(sent("harness_query_repo_index")[0]).toEqual({ workspaceRoot: "/p", query: { operation: "search", query: "Parser", limit: 5 } });
    await run("repo_index", { operation: "nonsense" });
    expect(sent("harness_query_repo_index")[1]).toEqual({ workspaceRoot: "/p", query: { operation: "summary" } });
    await vi.waitFor(() => expect(telemetryEvents().filter((e) => e.type === "index")).toHaveLength(2));
    expect(telemetryEvents().find((e) => e.operation === "search")).toMatchObject({ resultCount: 1, truncated: false, sessionId: "s1" });
    expect(bridge.calls.some((c) => c.command === "harness_execute_tool")).toBe(false);
  });

  it("takes checks as a list or JSON text, numbering ids and dropping blank commands", () => {
    expect(verificationCommands('[{"command":"npm test"},{"command":" "},{"id":"lint","label":"Lint","command":"npm run lint","timeoutMs":900}]')).toEqual([
      { id: "check_1", label: "npm test", command: "npm test" },
      { id: "lint", label: "Lint", command: "npm run lint", timeoutMs: 900 },
    ]);
    expect(verificationCommands("not json")).toEqual([]);
  });

  it("runs the checks in the working folder, records each check's failure codes, and an inconclusive report fails", async () => {
    bridge.answers.harness_run_verification = verificationReport(
      "failed",
      [verificationCheck("check_1", "failed", { exitCode: 1, failures: [{ code: "TS2304" }, {}, { code: "TS2304" }] })],
      { project: "node" },
    );
    const out = await run("verify_project", { commands: [{ command: "tsc" }], timeoutMs: 5000 });
    expect(out.success).toBe(true);
    expect(sent("harness_run_verification")[0]).toMatchObject({
      workspaceRoot: "/p",
      cwd: "/p/app",
      // The back end refuses a check without a name.
      commands: [{ id: "check_1", label: "tsc", command: "tsc" }],
      timeoutMs: 5000,
    });
    await vi.waitFor(() => expect(telemetryEvents().filter((e) => e.type === "verify")).toHaveLength(1));
    expect(telemetryEvents().find((e) => e.type === "verify")).toMatchObject({
      overall: "failed",
      checks: [{ id: "check_1", status: "failed", exitCode: 1, failureCount: 3, failureCodes: ["TS2304", "UNKNOWN"] }],
    });
    bridge.answers.harness_run_verification = verificationReport("inconclusive", [], { reason: "no verification commands discovered" });
    expect(await run("verify_project", { cwd: "lib" })).toMatchObject({ success: false, error: "no verification commands discovered" });
    expect(sent("harness_run_verification")[1]).toMatchObject({ cwd: "/p/lib" });
    expect((await run("verify_project", { cwd: "../x" })).error).toMatch(/^PATH_ESCAPES_WORKSPACE/);
  });
});
