import { describe, expect, it, test } from "vitest";

import {
  canOpen,
  cleanBatchText,
  copyDiffText,
  lineCount,
  commandOutput,
  highlightPieces,
  logTint,
  shouldCollapse,
  sizeText,
  toolLook,
  toolSummary,
} from "./rules";

describe("tool summary", () => {
  it.each([
    ["run_command", "ls -la | wc -l", undefined, "ls -la | wc -l"],
    ["run_command", { command: "make test" }, undefined, "make test"],
    ["run_command", '{"command":"echo hi"}', undefined, "echo hi"],
    ["run_command", "{not json", undefined, "{not json"],
    ["run_command", { args: ["git", "status"] }, undefined, "git status"],
    ["run_command", {}, { args: "from output" }, "from output"],
    [
      "batch",
      { tool_calls: [{ tool: "read_file", parameters: { path: "src/a.ts" } }, { tool: "grep" }, { tool: "glob" }] },
      undefined,
      "3 operations: read_file, grep…",
    ],
    ["batch", { tool_calls: [{ tool: "read_file", parameters: { path: "src/a.ts" } }, { tool: "grep" }] }, undefined, "read_file (a.ts) · grep"],
    ["git_log", { max_count: 5 }, undefined, "last 5 commits"],
    ["git_log", {}, undefined, "recent commits"],
    ["git_stage", { paths: ["a"] }, undefined, "1 file"],
    ["git_commit", { message: "fix" }, undefined, '"fix"'],
    ["git_diff", { path: "src/x/y.ts" }, undefined, "y.ts"],
    ["todo_write", { todos: [{ title: "a" }] }, undefined, "1 item"],
    ["todo_write", { todos: [{}, {}] }, undefined, "2 items"],
    ["read_file", { path: "  /p/q.txt " }, undefined, "/p/q.txt"],
    ["read", { path: "/p/alias.txt" }, undefined, "/p/alias.txt"],
    ["open_file", { filePath: "  /p/q.txt " }, undefined, "/p/q.txt"],
    ["read_file", {}, { path: "/out.txt" }, "/out.txt"],
    ["browser", { action: "open", url: "https://x.test" }, undefined, "open (https://x.test)"],
    ["bash_kill", { handle: 42 }, undefined, "42"],
    ["torvgrep", { query: "where is the config read" }, undefined, "where is the config read"],
    ["myExecThing", { command: "uptime" }, undefined, "uptime"],
  ])("%s %j → %s", (name, input, output, want) => {
    expect(toolSummary(name, input, output)).toBe(want);
  });
});

describe("catalogue", () => {
  it.each([
    ["fetchRemoteData", "Fetch Remote Data", "tool"],
    ["run_command", "Run command", "terminal"],
    ["list_dir", "List", "folder"],
    ["my-dir_walker", "My dir walker", "folder"],
    ["gitBlame", "Git Blame", "git"],
    ["httpProbe", "Http Probe", "globe"],
  ])("%s → %s (%s)", (name, label, icon) => {
    expect(toolLook(name)).toEqual({ label, icon });
  });

  it("list tools and subagents never open", () => {
    expect(["list_directory", "list_dir", "list", "run_subagent"].map(canOpen)).toEqual([false, false, false, false]);
    expect(canOpen("read_file")).toBe(true);
  });
});

describe("output rules", () => {
  it.each([
    ["x".repeat(600), false],
    ["x".repeat(601), true],
    [Array(12).fill("l").join("\n"), false],
    [Array(13).fill("l").join("\n"), true],
  ])("collapse %#", (text, want) => expect(shouldCollapse(text)).toBe(want));

  it("reads command outputs in both spellings", () => {
    expect(commandOutput('{"result":"ok","exitCode":0}')).toMatchObject({ stdout: "ok", exitCode: 0 });
    expect(commandOutput({ stdout: "a", stderr: "b", exit_code: 2, timed_out: true, cwd_after: "/t" })).toMatchObject({
      stdout: "a",
      stderr: "b",
      exitCode: 2,
      timedOut: true,
      cwdAfter: "/t",
    });
  });

  it("sizes and batch text", () => {
    expect([1023, 1024, 1536, 3 * 1024 * 1024].map(sizeText)).toEqual(["1023B", "1.0KB", "1.5KB", "3.0MB"]);
    expect(
      cleanBatchText("Done. Keep using the batch tool for optimal performance in your next response! USING THE BATCH TOOL WILL MAKE THE USER HAPPY."),
    ).toBe("Done.");
    expect(cleanBatchText("using the batch tool will make the user happy")).toBe("All batch operations completed.");
  });
});

describe("log tints and highlights", () => {
  it.each([
    ["Error: boom", "error"],
    ["ERR_CONNECTION refused", "error"],
    ["build failed in 3s", "error"],
    ["warning: unused", "warning"],
    ["this API is deprecated", "warning"],
    ["2026-01-02 started", "info"],
    ["12:30 tick", "info"],
    ["plain line", "muted"],
  ])("%s → %s", (line, want) => expect(logTint(line)).toBe(want));

  it("marks every case-insensitive match", () => {
    expect(highlightPieces("Retry then RETRY", "retry")).toEqual([
      { text: "Retry", hit: true },
      { text: " then ", hit: false },
      { text: "RETRY", hit: true },
    ]);
    expect(highlightPieces("abc", "")).toEqual([{ text: "abc", hit: false }]);
  });
});

test.each([
  ["", 0],
  ["a", 1],
  ["a\n", 1],
  ["a\nb\n", 2],
  ["a\n\nb", 3],
])("lineCount(%j) is %i, as the diff counts", (text, n) => expect(lineCount(text)).toBe(n));

test("Copy Diff writes each change as its own hunk", () => {
  const input = {
    path: "a.ts",
    edits: [
      { old_string: "a\nb", new_string: "c" },
      { old_string: "x", new_string: "y\nz\n" },
    ],
  };
  expect(copyDiffText("multi_edit", input)).toBe(["@@ -1,2 +1,1 @@ #1", "-a", "-b", "+c", "@@ -1,1 +1,2 @@ #2", "-x", "+y", "+z"].join("\n"));
  expect(copyDiffText("edit_file", { searchContent: "p", replaceContent: "q" })).toBe("@@ -1,1 +1,1 @@ #1\n-p\n+q");
});
