import { describe, expect, test } from "vitest";

import { insideWorkspace, isAbsolutePath, joinWorkspacePath, parseFileLink } from "./fileRefs";

describe("file references", () => {
  test.each([
    ["`src/app.ts:42`,", { path: "src/app.ts", line: 42 }],
    ["src/app.ts:12:5", { path: "src/app.ts", line: 12 }],
    ["(lib/x.RS)", { path: "lib/x.RS" }],
    ["src\\win\\a.cpp", { path: "src\\win\\a.cpp" }],
    ["README", null],
    ["app.ts", null],
    ["src/Makefile", null],
    ["http://x/a.ts", null],
    ["mailto:a/b.md", null],
    ["#a/b.md", null],
    ["src/a b.ts", null],
    ["src/a.unknown:3", null],
    ["", null],
  ])("%j → %j", (text, ref) => expect(parseFileLink(text)).toEqual(ref));

  test.each([
    ["/w", "../lib/x.rs", "/w/lib/x.rs"],
    ["C:\\w", "../lib/x.rs", "C:\\w\\lib\\x.rs"],
    ["/w/", "./src//a.ts", "/w/src/a.ts"],
    ["/w", "../../a.ts", "/w/../a.ts"],
    ["/w", "/etc/x", "/etc/x"],
    ["/w", " C:/x ", "C:/x"],
    ["/w", "\\\\srv\\share", "\\\\srv\\share"],
    ["", "a/b.ts", "a/b.ts"],
    ["/w", "./", "/w"],
    ["/w", "", ""],
  ])("join(%j, %j) → %j", (root, path, joined) => expect(joinWorkspacePath(root, path)).toBe(joined));

  test("absolute paths", () => {
    expect(["/x", "C:\\x", "d:/x", "\\\\h\\s"].map(isAbsolutePath)).toEqual([true, true, true, true]);
    expect(["x/y", "C:x", ""].map(isAbsolutePath)).toEqual([false, false, false]);
  });
});

describe("links that leave the workspace", () => {
  test.each([
    ["src/app.ts", true],
    ["./docs/../src/a.ts", true],
    ["/w/proj/notes.md", true],
    ["/etc/shadow", false],
    ["../../../../home/u/.ssh/id_rsa", false],
    ["src/../../other/x.ts", false],
    ["/w/projector/x.ts", false],
    ["/w/proj/../proj2/x", false],
  ])("%j from /w/proj stays inside: %s", (link, inside) => expect(insideWorkspace("/w/proj", joinWorkspacePath("/w/proj", link))).toBe(inside));

  test("with no workspace open, every file is outside", () => expect(insideWorkspace("", "/w/a.ts")).toBe(false));
});
