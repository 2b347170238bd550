import { describe, expect, it } from "vitest";
import { callRoots, isSessionDatabase, isWithin, NO_ROOT_MESSAGE, pathEscapeMessage, resolveToolPath } from "./toolPaths";

describe("resolveToolPath", () => {
  it.each([
    // [path, roots, scratch, resolved path | null for the escape refusal]
    ["src/a.ts", ["/p"], false, "/p/src/a.ts"],
    ["./src/../b.ts", ["/p"], false, "/p/b.ts"],
    ["src\\win.ts", ["/p"], false, "/p/src/win.ts"],
    ["../outside.txt", ["/p"], false, null],
    ["/p/deep/../x", ["/p"], false, "/p/x"],
    ["/etc/hostname", ["/work/scratch-pad"], false, null],
    ["/a/bc/x", ["/a/b"], false, null],
    ["/A/b/x", ["/a"], false, "/a/b/x"],
    ["SRC/X.ts", ["/W/Proj"], false, "/W/Proj/SRC/X.ts"],
    ["/w/PROJ", ["/W/Proj"], false, "/W/Proj"],
    ["/A/bc", ["/a/b"], false, null],
    ["/a/b", ["/a/b/"], false, "/a/b"],
    ["x.ts", ["/q", "/p"], false, "/q/x.ts"],
    ["/other/notes.md", ["/p"], true, "/other/notes.md"],
    ["/../etc/passwd", ["/p"], true, null],
    ["../up", ["/p"], true, null],
  ] as const)("%s under %j (scratch %s)", (path, roots, scratch, want) => {
    const out = resolveToolPath(path, roots, scratch);
    if (want === null) expect(out).toEqual({ ok: false, error: pathEscapeMessage(path) });
    else expect(out).toMatchObject({ ok: true, path: want });
  });

  it("marks a scratch path outside every root so the caller authorises it", () => {
    expect(resolveToolPath("/other/a", ["/p"], true)).toEqual({ ok: true, path: "/other/a", outside: true });
    expect(resolveToolPath("/p/a", ["/p"], true)).toEqual({ ok: true, path: "/p/a", outside: false });
    expect(pathEscapeMessage("../outside.txt")).toBe('PATH_ESCAPES_WORKSPACE: "../outside.txt" resolves outside the workspace root — refused.');
  });
});

describe("call roots and refusals", () => {
  it("puts the workspace root first and falls back to it for the working folder", () => {
    expect(callRoots(" /p ", ["", "/q", "/p"], null)).toEqual({ roots: ["/p", "/q"], effectiveRoot: "/p", baseCwd: "/p" });
    expect(callRoots(null, ["/q"], "/q/sub")).toEqual({ roots: ["/q"], effectiveRoot: "/q", baseCwd: "/q/sub" });
    expect(callRoots(null, [], null)).toEqual({ roots: [], effectiveRoot: null, baseCwd: null });
    expect(NO_ROOT_MESSAGE).toMatch(/^Open a project folder/);
  });

  it.each([
    ["/home/u/.local/share/torvanel/torvanel-sessions.db", true],
    ["TORVANEL-SESSIONS.DB-WAL", true],
    ["x\\torvanel-sessions.db-journal", true],
    ["torvanel-sessions.db.bak", false],
    ["my-torvanel-sessions.db", false],
  ])("session database %s: %s", (path, want) => {
    expect(isSessionDatabase(path)).toBe(want);
  });

  it("compares at a separator boundary, without case", () => {
    expect(isWithin("/a/b/c", "/a/b")).toBe(true);
    expect(isWithin("/A/B/c", "/a/b")).toBe(true);
    expect(isWithin("/a/bc", "/a/b")).toBe(false);
    expect(isWithin("/x", "/")).toBe(true);
  });
});
