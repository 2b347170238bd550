import { describe, expect, test } from "vitest";

import { changedOnDisk, detectEol, detectIndent, formatSize, mediaKind, minimalChange, normaliseEol, readErrorSentence, withEol } from "./document";

describe("line endings", () => {
  test.each([
    ["a\r\nb\r\nc\n", "\r\n"],
    ["a\r\nb\nc\n", "\n"], // a tie stays LF
    ["a\nb\n", "\n"],
    ["no newline", "\n"],
  ])("%j is %j", (text, eol) => expect(detectEol(text)).toBe(eol));

  test("a CR LF file round-trips through the editor's LF text", () => {
    const disk = "one\r\ntwo\r\n\r\nthree";
    const shown = normaliseEol(disk);
    expect(shown).toBe("one\ntwo\n\nthree");
    expect(withEol(`${shown}\nfour`, detectEol(disk))).toBe("one\r\ntwo\r\n\r\nthree\r\nfour");
    expect(normaliseEol("old\rmac\r\nmix")).toBe("old\nmac\nmix");
  });
});

describe("indentation", () => {
  const lines = (...l: string[]) => l.join("\n");
  test.each([
    ["four spaces with some eight", lines("a", "    b", "        c", "    d", "        e", "f", "    g"), { kind: "spaces", width: 4 }],
    ["tabs", lines("a", "\tb", "\t\tc", "  d"), { kind: "tabs" }],
    ["none", lines("a", "b", ""), { kind: "spaces", width: 2 }],
    ["a tie takes the smaller", lines("a", "  b", "a", "    c", "a"), { kind: "spaces", width: 2 }],
    ["two spaces", lines("{", "  a", "  b", "    c", "  d"), { kind: "spaces", width: 2 }],
  ])("%s", (_, text, indent) => expect(detectIndent(text)).toEqual(indent));
});

describe("read errors", () => {
  test.each([
    [
      "/p/a.txt",
      "No such file or directory (os error 2)",
      "Could not open a.txt — it no longer exists in this workspace. It may have been moved, renamed, or deleted.",
    ],
    ["/p/a.txt", "error: Permission denied (os error 13)", "Could not open a.txt — permission denied."],
    ["/p/dir", "Is a directory (os error 21)", "Could not open dir — it is a folder, not a file."],
    [
      "C:/x/a.txt",
      "The system cannot find the path specified. (os error 3)",
      "Could not open a.txt — it no longer exists in this workspace. It may have been moved, renamed, or deleted.",
    ],
    ["C:/x/a.txt", "Access is denied. (os error 5)", "Could not open a.txt — permission denied."],
    ["/p/big", "File too large (99 bytes)", "Could not open big — the file is too large for the editor."],
    ["/p/a", "Invalid argument", "Could not open a — Invalid argument"],
    ["", "", "Could not open that file."],
  ])("%s: %s", (path, error, sentence) => expect(readErrorSentence(path, error)).toBe(sentence));
});

test("sizes and media kinds", () => {
  expect([formatSize(1023), formatSize(1536), formatSize(12 * 1024 * 1024)]).toEqual(["1023 B", "1.5 KB", "12.0 MB"]);
  expect(["a.PNG", "b.mov", "c.flac", "d.pdf", "e.txt", "noext"].map(mediaKind)).toEqual(["image", "video", "audio", "pdf", null, null]);
});

describe("the minimal change", () => {
  test.each([
    ["abc", "abc"],
    ["hello world", "hello brave world"],
    ["aaaa", "aa"],
    ["x = 1;;", "x = 1;"],
    ["", "new"],
    ["const a=1\n", "const a = 1;\n"],
  ])("%j → %j", (from, to) => {
    const change = minimalChange(from, to);
    if (from === to) return expect(change).toBeNull();
    expect(change).not.toBeNull();
    const c = change!;
    expect(from.slice(0, c.from) + c.insert + from.slice(c.to)).toBe(to);
    // Only the differing middle is replaced.
    expect(c.insert.length).toBeLessThanOrEqual(to.length);
  });
  test("keeps the common prefix and suffix", () => expect(minimalChange("hello world", "hello brave world")).toEqual({ from: 6, to: 6, insert: "brave " }));
});

test("a change on disk is a different modification time than the one last read or written", () => {
  expect(changedOnDisk(100, 100)).toBe(false);
  expect(changedOnDisk(100, 101)).toBe(true);
  expect(changedOnDisk(null, 101)).toBe(false);
  expect(changedOnDisk(100, undefined)).toBe(false);
});
