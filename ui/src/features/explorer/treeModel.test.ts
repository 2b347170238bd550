// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { createContentSearch, type ContentSearchState } from "./contentSearch";
import { copyName, duplicatePath } from "./duplicate";
import { createReindexBatcher } from "./fileChanges";
import { gitCodes, type GitChangedFile } from "./gitCodes";
import { normalizePath, parentPath, relativePath, resolveDots } from "./paths";
import { createFileTree, type DirEntry } from "./treeModel";
import { dirEntry } from "../../platform/testing/replies";

let host: FakeHost;
beforeEach(() => {
  host = new FakeHost();
  installFakeHost(host);
});
afterEach(() => {
  installFakeHost(undefined);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("paths", () => {
  test.each([
    ["C:\\Work\\", "C:/Work"],
    ["c:/Work", "C:/Work"],
    ["/a//b/", "/a/b"],
    ["C:/", "C:/"],
    ["/r/", "/r"],
    ["/", "/"],
  ])("%s normalises to %s", (input, out) => expect(normalizePath(input)).toBe(out));

  test("parents, relative paths and dot segments", () => {
    expect([parentPath("C:/Work"), parentPath("/a"), parentPath("/a/b"), parentPath("C:/Work/x")]).toEqual(["C:/", "/", "/a", "C:/Work"]);
    expect([relativePath("/r", "/r"), relativePath("/r/", "/r/a/b"), relativePath("/r", "/rx/a")]).toEqual([".", "a/b", "/rx/a"]);
    expect([resolveDots("/r/a/../../x"), resolveDots("/r/../../x"), resolveDots("C:/r/./a/..")]).toEqual(["/x", null, "C:/r"]);
  });
});

describe("duplicate names", () => {
  test.each([
    ["notes.md", ["notes.md", "notes copy.md"], "notes copy 2.md"],
    ["notes.md", ["notes.md", "notes copy.md", "notes copy 2.md"], "notes copy 3.md"],
    [".env", [".env"], ".env copy"],
    ["src", ["src"], "src copy"],
    ["a.tar.gz", [], "a.tar copy.gz"],
  ])("%s among %j → %s", (name, taken, out) => expect(copyName(name, new Set(taken))).toBe(out));

  test("a duplicate is copied into a staging folder and renamed into place; a failure removes the staging folder", async () => {
    vi.spyOn(Date, "now").mockReturnValue(42);
    host.answers.fs_read_dir = [dirEntry("notes.md"), dirEntry("notes copy.md")];
    expect(await duplicatePath("/r/notes.md")).toBe("/r/notes copy 2.md");
    const sent = host.calls.filter((c) => c.command !== "fs_read_dir").map((c) => [c.command, c.payload]);
    expect(sent).toEqual([
      ["fs_create_dir", expect.objectContaining({ path: "/r/.torvanel-dup-42" })],
      ["fs_copy", expect.objectContaining({ sources: ["/r/notes.md"], destDir: "/r/.torvanel-dup-42" })],
      ["fs_rename", expect.objectContaining({ from: "/r/.torvanel-dup-42/notes.md", to: "/r/notes copy 2.md" })],
      ["fs_delete", expect.objectContaining({ path: "/r/.torvanel-dup-42" })],
    ]);

    host.calls = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.answers.fs_copy = () => {
      throw new Error("disk full");
    };
    expect(await duplicatePath("/r/notes.md")).toBeNull();
    expect(host.commands().at(-1)).toBe("fs_delete");
    expect(error.mock.calls[0]?.[0]).toBe("duplicatePath failed:");
  });
});

describe("re-indexing", () => {
  test("flushes 300 ms after the first addition, not the last", async () => {
    vi.useFakeTimers();
    const batcher = createReindexBatcher(() => "/space");
    batcher.add(["/space/a"]);
    await vi.advanceTimersByTimeAsync(200);
    batcher.add(["/space/b"]);
    await vi.advanceTimersByTimeAsync(99);
    expect(host.commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls.map((c) => [c.command, c.payload])).toEqual([
      ["harness_invalidate_context", { workspaceRoot: "/space" }],
      ["harness_invalidate_repo_index", { workspaceRoot: "/space" }],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.calls).toHaveLength(2);
  });
});

describe("content search", () => {
  const hit = (path: string) => ({ path, rel: path, line: 1, text: "x" });
  const found = (...paths: string[]) => ({ hits: paths.map(hit), truncated: false, files_scanned: paths.length });
  function setup() {
    const states: ContentSearchState[] = [];
    const search = createContentSearch((s) => states.push(s));
    return { states, search, last: () => states.at(-1)! };
  }

  test("one character calls nothing", async () => {
    vi.useFakeTimers();
    const { search, last } = setup();
    search.search("/r", "a", true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.calls).toEqual([]);
    expect(last()).toEqual({ results: [], loading: false, error: null });
  });

  test("partials append, the final hits replace them, and an older answer is dropped", async () => {
    vi.useFakeTimers();
    const { search, states, last } = setup();
    const answers: Array<(hits: unknown) => void> = [];
    host.answers.fs_grep_interactive = (p: Record<string, unknown>) => {
      const channel = FakeHost.channelId(p.onPartial);
      host.push(channel, [hit(`${String(p.pattern)}-1`)]);
      host.push(channel, [hit(`${String(p.pattern)}-2`)]);
      return new Promise((resolve) => answers.push(resolve));
    };
    search.search("/r", "ab", true);
    await vi.advanceTimersByTimeAsync(140);
    expect(last()).toEqual({ results: [hit("ab-1"), hit("ab-2")], loading: true, error: null });
    search.search("/r", "abc", true);
    await vi.advanceTimersByTimeAsync(140);
    answers[0]!(found("stale"));
    await vi.advanceTimersByTimeAsync(0);
    expect(states.some((s) => s.results.some((h) => h.path === "stale"))).toBe(false);
    // Sent while "ab" still ran, so "abc" is asked once more after it.
    answers[1]!(found("maybe stopped"));
    await vi.advanceTimersByTimeAsync(0);
    expect(last().loading).toBe(true);
    answers[2]!(found("final"));
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toEqual({ results: [hit("final")], loading: false, error: null });
    expect(host.calls.map((c) => c.payload)).toMatchObject([{ pattern: "ab", root: "/r", maxResults: 80 }, { pattern: "abc" }, { pattern: "abc" }]);
  });

  test("a call sent while an older one ran is asked again once that one has settled", async () => {
    vi.useFakeTimers();
    const { search, last } = setup();
    let releaseOld: (v: unknown) => void = () => {};
    let calls = 0;
    host.answers.fs_grep_interactive = (p: Record<string, unknown>) => {
      calls += 1;
      if (calls === 1) return new Promise((resolve) => (releaseOld = resolve));
      // The second call was stopped by the first starting after it; the third runs alone.
      return calls === 2 ? found() : found(`${String(p.pattern)}-hit`);
    };
    search.search("/r", "ab", true);
    await vi.advanceTimersByTimeAsync(140);
    search.search("/r", "abc", true);
    await vi.advanceTimersByTimeAsync(140);
    expect(last().loading).toBe(true);
    releaseOld(found("old"));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.map((c) => (c.payload as { pattern: string }).pattern)).toEqual(["ab", "abc", "abc"]);
    expect(last()).toEqual({ results: [hit("abc-hit")], loading: false, error: null });
  });

  test("a newer query within 140 ms cancels the older call", async () => {
    vi.useFakeTimers();
    const { search } = setup();
    host.answers.fs_grep_interactive = found();
    search.search("/r", "ab", true);
    await vi.advanceTimersByTimeAsync(100);
    search.search("/r", "abc", true);
    await vi.advanceTimersByTimeAsync(140);
    expect(host.calls.map((c) => (c.payload as { pattern: string }).pattern)).toEqual(["abc"]);
  });
});

describe("git codes", () => {
  const file = (path: string, xy: string): GitChangedFile => ({
    path,
    indexStatus: xy[0]!,
    worktreeStatus: xy[1]!,
    staged: xy[0] !== " " && xy[0] !== "?",
    unstaged: xy[1] !== " " && xy[1] !== "?",
    untracked: xy === "??",
  });
  const cases: Array<[string, string]> = [
    ["??", "U"],
    ["UU", "U"],
    [" M", "M"],
    ["M ", "M"],
    ["A ", "A"],
    [" D", "D"],
    ["R ", "R"],
    ["C ", "R"],
    ["AM", "M"],
  ];

  test.each(cases)("%j → %s", (xy, code) => {
    expect(gitCodes({ repoRoot: "/repo", changedFiles: [file("f", xy)] }, "/repo").get("/repo/f")).toBe(code);
  });

  test("a folder takes the strongest code below; a repository outside the root gives none", () => {
    const status = { repoRoot: "/repo", changedFiles: [file("src/a/x", " D"), file("src/a/y", "??"), file("src/b/z", "A "), file("src/b/w", " M")] };
    const codes = gitCodes(status, "/repo");
    expect([codes.get("/repo/src/a"), codes.get("/repo/src/b"), codes.get("/repo/src"), codes.get("/repo")]).toEqual(["U", "M", "M", "M"]);
    expect(gitCodes(status, "/repo/src/a").get("/repo/src/a")).toBe("U");
    expect(gitCodes(status, "/repo/src/a").has("/repo/src")).toBe(false);
    expect(gitCodes(status, "/elsewhere").size).toBe(0);
  });
});

describe("the tree", () => {
  const dir = (name: string): DirEntry => dirEntry(name, "dir");
  const txt = (name: string): DirEntry => dirEntry(name);

  test("a folder removed from outside leaves with its open subfolders, unwatched", async () => {
    const listing: Record<string, DirEntry[]> = { "/r": [dir("a"), txt("t")], "/r/a": [dir("b")], "/r/a/b": [txt("x")] };
    host.answers.fs_read_dir = (p: Record<string, unknown>) => listing[String(p.path)] ?? [];
    const tree = createFileTree();
    await tree.setRoot("/r/");
    await tree.expand("/r/a");
    await tree.expand("/r/a/b");
    expect([...tree.store.getState().watched]).toEqual(["/r", "/r/a", "/r/a/b"]);
    listing["/r"] = [txt("t")];
    host.calls = [];
    await tree.onChanged(["/r/a"]);
    const state = tree.store.getState();
    expect([...state.nodes.keys()]).toEqual(["/r"]);
    expect([...state.expanded, ...state.watched]).toEqual(["/r"]);
    expect(host.calls.find((c) => c.command === "fs_watch_remove")?.payload).toMatchObject({ paths: ["/r/a", "/r/a/b"] });
  });

  test("a move onto a name the loaded target holds is skipped; into its own subfolder does nothing", async () => {
    host.answers.fs_read_dir = (p: Record<string, unknown>) => (p.path === "/r" ? [dir("d"), txt("a.txt")] : [txt("a.txt")]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const tree = createFileTree();
    await tree.setRoot("/r");
    await tree.expand("/r/d");
    await tree.movePath("/r/a.txt", "/r/d");
    await tree.movePath("/r/d", "/r/d/inner");
    expect(host.commands()).not.toContain("fs_rename");
    expect(warn).toHaveBeenCalledWith('move skipped: "a.txt" already exists in /r/d');
  });

  test("open folders come back when the tree returns to a root", async () => {
    host.answers.fs_read_dir = [dir("a")];
    const tree = createFileTree();
    await tree.setRoot("/r");
    await tree.expand("/r/a");
    await tree.setRoot("/other");
    await tree.setRoot("/r");
    expect([...tree.store.getState().expanded]).toEqual(["/r/a"]);
  });
});
