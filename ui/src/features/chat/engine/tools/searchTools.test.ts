// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { DesktopToolExecutor } from "./DesktopToolExecutor";
import { expandIncludes, grepPattern, questionPattern } from "./searchTools";
import { commandRun, dirEntry, grepMatch, grepResult, guardsPass } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = installHostBridge({ answers: { ...guardsPass, fs_canonicalize: (a: Record<string, unknown>) => a.path } });
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

const run = (tool: string, args: Record<string, unknown>) => DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", sessionId: "s1" });
const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

describe("grep query and include globs", () => {
  it.each([
    ["a|b", undefined, "a|b", false],
    ["foo\\(", undefined, "foo\\(", false],
    ["x{2}", undefined, "x{2}", false],
    ["^x", undefined, "^x", false],
    ["a.b", undefined, "a\\.b", false],
    ["what?", undefined, "what\\?", false],
    ["(unclosed|x", undefined, "\\(unclosed\\|x", true],
    ["a.b", true, "a.b", false],
    ["a|b", false, "a\\|b", false],
  ])("%j (isRegex %s) searches %j, invalid %s", (query, explicit, pattern, invalid) => {
    expect(grepPattern(query, explicit)).toEqual({ pattern, invalidRegex: invalid });
  });

  it.each([
    ["src/**/*.ts", ["src/**/*.ts", "src/*.ts"]],
    ["*.ts", ["*.ts", "**/*.ts"]],
    ["**/*.md", ["**/*.md", "*.md"]],
    [
      ["./lib/*.rs, *.go", "**"],
      ["lib/*.rs", "**/lib/*.rs", "*.go", "**/*.go"],
    ],
    [["**", "*", "**/*", " "], []],
    ["src\\a.ts,src\\a.ts", ["src/a.ts", "**/src/a.ts"]],
  ])("includes %j search %j", (given, globs) => {
    expect(expandIncludes(given)).toEqual(globs);
  });

  it("falls back from a question to its telling words", () => {
    expect(questionPattern("Where is the session-store hydrated from disk?")).toBe("session|store|hydrated|disk");
    expect(questionPattern("how is it?")).toBe(".*");
  });
});

describe("grep_search", () => {
  it("sends the expanded globs and at most 100 results, and cuts a longer answer", async () => {
    bridge.answers.fs_grep = grepResult(
      Array.from({ length: 120 }, (_, i) => grepMatch(`/p/f${i}.ts`)),
      { files_scanned: 9 },
    );
    const out = await run("grep_search", { query: "needle", path: "src", includes: "*.ts" });
    expect(sent("fs_grep")[0]).toMatchObject({ pattern: "needle", root: "/p/src", glob: ["*.ts", "**/*.ts"], maxResults: 100 });
    expect(out.result).toMatchObject({ truncated: true, files_scanned: 9 });
    expect((out.result as { hits: unknown[] }).hits).toHaveLength(100);
  });

  it.each([
    [
      { query: "nothing", includes: "*.md" },
      'No matches for "nothing" with include filters ["*.md","**/*.md"] (3 files scanned). Retry without `includes`, or check the extension/folder.',
    ],
    [{ query: "(bad|x" }, "Query was not a valid regex; searched literally."],
  ])("%j notes %j", async (args, note) => {
    bridge.answers.fs_grep = grepResult([], { files_scanned: 3 });
    expect((await run("grep_search", args)).result).toMatchObject({ note });
  });

  it.each([
    [{ query: "  " }, "grep_search needs a non-empty `query`. Narrow it with `path` and `includes` (`*.ts,*.tsx`)."],
    [{ query: "x", path: "../up" }, 'PATH_ESCAPES_WORKSPACE: "../up" resolves outside the workspace root — refused.'],
  ])("%j fails: %s", async (args, error) => {
    expect(await run("grep_search", args)).toEqual({ success: false, error });
    expect(sent("fs_grep")).toEqual([]);
  });
});

describe("torvgrep", () => {
  it("passes the question and excluded paths as single quoted words, trying the short name next", async () => {
    const commands: string[] = [];
    bridge.answers.shell_run_command = (a: Record<string, unknown>) => {
      commands.push(a.command as string);
      return a.command!.toString().startsWith("tvgrep ")
        ? commandRun({ stdout: " a.ts:3 match \n", stderr: "", exit_code: 0 })
        : commandRun({ stdout: "", stderr: "not found", exit_code: 127 });
    };
    const out = await run("torvgrep", { question: "who calls $(touch p)'s parser?", excludePaths: "dist, vendor" });
    expect(commands).toEqual([
      "torvgrep 'who calls $(touch p)'\\''s parser?' . --exclude 'dist' --exclude 'vendor'",
      "tvgrep 'who calls $(touch p)'\\''s parser?' . --exclude 'dist' --exclude 'vendor'",
    ]);
    expect(sent("shell_run_command")[0]).toMatchObject({ cwd: "/p", timeoutSecs: 8 });
    expect(out).toMatchObject({ success: true, result: "a.ts:3 match", exitCode: 0 });
  });

  it("without the command answers from grep, without excluded paths and within maxResults", async () => {
    bridge.answers.shell_run_command = commandRun({ stdout: "", stderr: "", exit_code: 127 });
    bridge.answers.fs_grep = grepResult(["/p/vendor/x.ts", "/p/a.ts", "/p/b.ts", "/p/c.ts"].map((path) => grepMatch(path, 1, "parser")));
    const out = await run("semantic_search", { question: "where is the parser", excludePaths: ["vendor"], maxResults: 2 });
    expect(sent("fs_grep")[0]).toMatchObject({ pattern: "parser", maxResults: 25 });
    expect((out.result as { hits: Array<{ path: string }> }).hits.map((h) => h.path)).toEqual(["/p/a.ts", "/p/b.ts"]);
  });
});

describe("find_by_name and list_dir", () => {
  it("find_by_name asks for 100 hits and gives up after 5 s", async () => {
    bridge.answers.fs_glob = { hits: [{ path: "/p/a.ts", rel: "a.ts" }], truncated: false };
    expect(await run("find_by_name", { pattern: "*.ts" })).toEqual({ success: true, result: { hits: [{ path: "/p/a.ts", rel: "a.ts" }], truncated: false } });
    expect(sent("fs_glob")[0]).toMatchObject({ pattern: "*.ts", root: "/p", maxResults: 100 });

    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.answers.fs_glob = () => new Promise(() => {});
    const pending = run("glob", {});
    await vi.advanceTimersByTimeAsync(5000);
    expect(await pending).toEqual({ success: true, result: { hits: [], truncated: true, error: "glob search timed out after 5000ms" } });
    expect(sent("fs_glob")[1]).toMatchObject({ pattern: "*" });
  });

  // A project of folders a/ and b/ beside build output, an ignored folder and 300 files.
  const TREE: Record<string, Array<ReturnType<typeof dirEntry>>> = {
    "/p": [
      dirEntry("z.ts", "file"),
      dirEntry("b", "dir"),
      dirEntry("node_modules", "dir"),
      dirEntry("a", "dir"),
      dirEntry("tmp", "dir", { gitignored: true }),
      dirEntry(".cache", "dir"),
    ],
    "/p/a": [dirEntry("deep", "dir"), dirEntry("x.ts", "file")],
    "/p/b": Array.from({ length: 300 }, (_, i) => dirEntry(`f${String(i).padStart(3, "0")}.ts`)),
  };

  it("recursive list_dir walks two levels, folders first, skipping build and ignored folders, and stops at 200", async () => {
    bridge.answers.fs_read_dir = (a: Record<string, unknown>) => {
      if (!TREE[a.path as string]) throw new Error("ENOENT");
      return TREE[a.path as string];
    };
    const out = (await run("list_dir", { recursive: true })).result as { entries: Array<{ path: string; kind: string }>; truncated: boolean };
    expect(out.entries.slice(0, 5)).toEqual([
      { path: "a/", kind: "dir" },
      { path: "a/deep/", kind: "dir" },
      { path: "a/x.ts", kind: "file" },
      { path: "b/", kind: "dir" },
      { path: "b/f000.ts", kind: "file" },
    ]);
    expect(out.entries).toHaveLength(200);
    expect(out.truncated).toBe(true);
    expect(sent("fs_read_dir").map((a) => a.path)).toEqual(["/p", "/p/a", "/p/b"]);
    expect(sent("fs_read_dir")[0]).toMatchObject({ gitDecorations: true });

    TREE["/p/b"] = [];
    const small = (await run("list_dir", { recursive: true })).result as { entries: Array<{ path: string }>; truncated: boolean };
    expect(small.entries.map((e) => e.path)).toEqual(["a/", "a/deep/", "a/x.ts", "b/", "z.ts"]);
    expect(small.truncated).toBe(false);
    expect(await run("list_dir", { path: "a" })).toEqual({ success: true, result: TREE["/p/a"] });
  });
});
