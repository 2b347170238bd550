import { describe, expect, it } from "vitest";

import { aggregateEditChanges, editCallChange, editCallCounts, lineDiff, parseUnifiedPatch, pendingEditChange } from "./diff";

describe("lineDiff", () => {
  it("a, b against a, c: same, del, add", () => {
    expect(lineDiff("a\nb", "a\nc")).toEqual({
      additions: 1,
      deletions: 1,
      lines: [
        { type: "same", text: "a", oldLineNumber: 1, newLineNumber: 1 },
        { type: "del", text: "b", oldLineNumber: 2 },
        { type: "add", text: "c", newLineNumber: 2 },
      ],
    });
  });
  it("empty against x, y: two additions numbered 1 and 2", () => {
    expect(lineDiff("", "x\ny")).toEqual({
      additions: 2,
      deletions: 0,
      lines: [
        { type: "add", text: "x", newLineNumber: 1 },
        { type: "add", text: "y", newLineNumber: 2 },
      ],
    });
    expect(lineDiff("", "")).toEqual({ additions: 0, deletions: 0, lines: [] });
    expect(lineDiff("p", "").lines).toEqual([{ type: "del", text: "p", oldLineNumber: 1 }]);
  });
  it("deletions come before additions within every change, numbers stay in step", () => {
    const d = lineDiff("1\n2\n3\n4\n5", "1\nX\nY\n3\n5\nZ");
    expect(d.lines.map((l) => `${l.type[0]}${l.text}`)).toEqual(["s1", "d2", "aX", "aY", "s3", "d4", "s5", "aZ"]);
    expect(d.lines.filter((l) => l.type === "same").map((l) => [l.oldLineNumber, l.newLineNumber])).toEqual([
      [1, 1],
      [3, 4],
      [5, 5],
    ]);
  });
  it("two 20,000-line texts with 1 % changed finish quickly", () => {
    const a = Array.from({ length: 20000 }, (_, i) => `line ${i}`);
    const b = a.map((l, i) => (i % 100 === 7 ? `${l} changed` : l));
    const t0 = performance.now();
    const d = lineDiff(a.join("\n"), b.join("\n"));
    expect(performance.now() - t0).toBeLessThan(2000);
    expect([d.additions, d.deletions]).toEqual([200, 200]);
  });
});

describe("edit calls", () => {
  it.each([
    ["edit", { path: "a.ts", old_string: "x\ny", new_string: "x\nz\nw" }, { additions: 2, deletions: 1 }],
    ["edit_file", JSON.stringify({ filePath: "a.ts", searchContent: "q", replaceContent: "" }), { additions: 0, deletions: 1 }],
    [
      "multi_edit",
      {
        path: "a.ts",
        edits: [
          { old_string: "a", new_string: "b" },
          { search: "c\nd", replace: "c" },
        ],
      },
      { additions: 1, deletions: 2 },
    ],
    ["write_file", { path: "n.txt", content: "1\n2\n3" }, { additions: 3, deletions: 0 }],
    ["write_file", { content: "no path" }, null],
    ["edit", "{broken", null],
    ["read_file", { path: "a" }, null],
  ])("%s → %j", (tool, input, want) => expect(editCallCounts(tool, input)).toEqual(want));

  it("merges the calls of a reply per path in first-seen order", () => {
    const out = aggregateEditChanges([
      { type: "tool-write_file", input: { path: "b.txt", content: "1" } },
      { type: "dynamic-tool", toolName: "edit", input: { path: "a.txt", old_string: "x", new_string: "y" } },
      { type: "tool-edit", input: { path: "b.txt", old_string: "1", new_string: "2" } },
      { type: "tool-read_file", input: { path: "a.txt" } },
    ]);
    expect(out.map((c) => [c.path, c.isNew, c.additions, c.deletions, c.lines.length])).toEqual([
      ["b.txt", true, 2, 1, 3],
      ["a.txt", false, 1, 1, 2],
    ]);
  });
});

// Outputs of real `git diff` runs.
const NEW_FILE = `diff --git a/new.txt b/new.txt
new file mode 100644
index 0000000..3be11c6
--- /dev/null
+++ b/new.txt
@@ -0,0 +1,2 @@
+one
+two
`;
const DELETED = `diff --git a/gone.txt b/gone.txt
deleted file mode 100644
index 5626abf..0000000
--- a/gone.txt
+++ /dev/null
@@ -1 +0,0 @@
-only line
`;
const RENAME = `diff --git a/old name.txt b/new name.txt
similarity index 80%
rename from old name.txt
rename to new name.txt
index 1191247..3f2a8c2 100644
--- a/old name.txt
+++ b/new name.txt
@@ -1,3 +1,3 @@
 keep
--- was a dashed line
+changed
 end
`;
const NO_EOL = `diff --git a/e.txt b/e.txt
index 3bd1f0e..7cb4ff5 100644
--- a/e.txt
+++ b/e.txt
@@ -1,2 +1,2 @@
 first
-second
\\ No newline at end of file
+second!
\\ No newline at end of file
`;

describe("parseUnifiedPatch", () => {
  it("a new file, a deleted file, a rename and a missing final newline", () => {
    const files = parseUnifiedPatch(NEW_FILE + DELETED + RENAME + NO_EOL);
    expect(files.map((f) => [f.displayPath, f.oldPath, f.isNew, f.isDeleted, f.additions, f.deletions])).toEqual([
      ["new.txt", "new.txt", true, false, 2, 0],
      ["gone.txt", "gone.txt", false, true, 0, 1],
      ["new name.txt", "old name.txt", false, false, 1, 1],
      ["e.txt", "e.txt", false, false, 1, 1],
    ]);
    expect(files[0].hunks[0].lines).toEqual([
      { type: "add", text: "one", newLineNumber: 1 },
      { type: "add", text: "two", newLineNumber: 2 },
    ]);
    expect(files[2].hunks[0].lines.map((l) => [l.type, l.text, l.oldLineNumber, l.newLineNumber])).toEqual([
      ["same", "keep", 1, 1],
      ["del", "-- was a dashed line", 2, undefined],
      ["add", "changed", undefined, 2],
      ["same", "end", 3, 3],
    ]);
    expect(files[3].hunks[0].lines.map((l) => l.type)).toEqual(["same", "del", "add"]);
  });
  it("a patch without git headers starts at its --- line", () => {
    const files = parseUnifiedPatch("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n");
    expect(files).toHaveLength(1);
    expect(files[0]).toMatchObject({ displayPath: "x", additions: 1, deletions: 1 });
  });
});

describe("a write over an existing file", () => {
  const ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  it.each([
    ["the back end's counts of the file it replaced", { created: false, additions: 2, deletions: 2 }, [false, 2, 2]],
    ["the same answer as JSON text", JSON.stringify({ created: false, additions: 2, deletions: 2 }), [false, 2, 2]],
    ["a replaced file without line counts (no text)", { created: false }, [false, 10, 0]],
    ["a file it created", { created: true, additions: 10, deletions: 0 }, [true, 10, 0]],
    ["no answer yet", undefined, [true, 10, 0]],
  ])("%s", (_what, output, [isNew, additions, deletions]) => {
    const c = editCallChange("write_file", { path: "a.txt", content: ten }, output);
    expect([c?.isNew, c?.additions, c?.deletions]).toEqual([isNew, additions, deletions]);
  });
  it("the changed-files card takes the counts from each write's answer", () => {
    const out = aggregateEditChanges([
      { type: "dynamic-tool", toolName: "write_file", input: { path: "a.txt", content: ten }, output: { created: false, additions: 2, deletions: 2 } },
    ]);
    expect(out.map((c) => [c.path, c.isNew, c.additions, c.deletions])).toEqual([["a.txt", false, 2, 2]]);
  });
});

describe("a call waiting for approval counts what it would change", () => {
  const ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const rewritten = ten.replace("3\n", "three\n").replace("8\n", "eight\n");
  it.each([
    ["a write over a file, against its text now", "write_file", { path: "a.txt", content: rewritten }, ten, [false, 2, 2]],
    ["a write of the same text", "write_file", { path: "a.txt", content: ten }, ten, [false, 0, 0]],
    ["a write that empties a file", "write_file", { path: "a.txt", content: "" }, ten, [false, 0, 10]],
    ["a write where no file is", "write_file", { path: "a.txt", content: ten }, null, [true, 10, 0]],
    ["an edit, by its own texts whatever the file holds", "edit_file", { path: "a.txt", old_string: "3", new_string: "three\nmore" }, ten, [false, 2, 1]],
  ])("%s", (_what, tool, input, before, [isNew, additions, deletions]) => {
    const c = pendingEditChange(tool, input, before);
    expect([c?.isNew, c?.additions, c?.deletions]).toEqual([isNew, additions, deletions]);
  });
  it("a call that changes no file has no counts", () => {
    expect(pendingEditChange("run_command", { command: "ls" }, "x")).toBeNull();
  });
});

describe("a final newline is not a line", () => {
  it.each([
    ["two lines with a final newline", "a\nb\n", 2],
    ["two lines without one", "a\nb", 2],
    ["one blank line", "\n", 1],
    ["a blank last line", "a\n\n", 2],
  ])("%s: a write counts its lines", (_what, content, added) => {
    expect(editCallCounts("write_file", { path: "n.txt", content })).toEqual({ additions: added, deletions: 0 });
  });
});
