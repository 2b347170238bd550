import { afterEach, describe, expect, it } from "vitest";
import { contentRevision } from "../../../../platform/ids";
import {
  applyEdit,
  forgetRevisions,
  MAX_READ_REVISIONS,
  oneHunkDiff,
  rememberedRevision,
  rememberRevision,
  type EditApplied,
  type EditConflict,
} from "./editEngine";

const edit = (content: string, search: string, replace: string, extra: Partial<Parameters<typeof applyEdit>[0]> = {}) =>
  applyEdit({ path: "a.ts", content, search, replace, policy: "unique", ...extra });

describe("applyEdit", () => {
  it("refuses a file changed after it was read even though the search text is still there", () => {
    const read = "const a = 1;\n";
    const now = "const a = 1;\nconst b = 2;\n";
    const out = edit(now, "const a = 1;", "const a = 3;", { expectedRevision: contentRevision(read) }) as EditConflict;
    expect(out).toMatchObject({
      status: "conflict",
      reason: "FILE_CHANGED_SINCE_READ",
      expectedRevision: contentRevision(read),
      actualRevision: contentRevision(now),
    });
    expect(out.message).toBe("a.ts changed since it was read. Re-read the file, then retry the edit.");
    expect(edit(now, "const a = 1;", "x", { expectedRevision: `  ${contentRevision(now)} ` }).status).toBe("applied");
  });

  it.each([
    // [name, content, search, replace, policy, expected content | conflict reason, strategy, matches]
    ["exact", "a x b", "x", "y", "unique", "a y b", "exact", 1],
    ["two matches, unique", "x x", "x", "y", "unique", "AMBIGUOUS_MATCH", null, 2],
    ["two matches, first", "x x", "x", "y", "first", "y x", "exact", 2],
    ["LF search on CR LF file keeps CR LF", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "uno\ndos", "unique", "uno\r\ndos\r\nthree\r\n", "normalized", 1],
    ["normalized ambiguity", "a\r\nb\r\na\r\nb\r\n", "a\nb", "c", "unique", "AMBIGUOUS_MATCH", null, 2],
    ["mixed line ends stay LF", "a\r\nb\nc\n", "a\nb", "x\ny", "unique", "x\ny\nc\n", "normalized", 1],
    ["trimmed-line match", "  if (x) {\n    go();\n  }\n", "if (x) {\n  go();\n}", "if (y) {\n  stop();\n}", "unique", "if (y) {\n  stop();\n}\n", "fuzzy", 1],
    ["trimmed-line ambiguity", " a\n a\n", "a", "b", "unique", "AMBIGUOUS_MATCH", null, 2],
    ["no match", "abc", "zzz", "y", "unique", "NO_MATCH", null, 0],
  ] as const)("%s", (_name, content, search, replace, policy, want, strategy, matches) => {
    const out = edit(content, search, replace, { policy });
    if (out.status === "conflict") {
      expect(out.reason).toBe(want);
    } else {
      expect(out.content).toBe(want);
      expect(out.strategy).toBe(strategy);
      expect(out.afterRevision).toBe(contentRevision(want));
      expect(out.beforeRevision).toBe(contentRevision(content));
    }
    expect(out.matches).toBe(matches);
  });

  it("words each conflict as the agent reads it", () => {
    expect((edit("x x", "x", "y") as EditConflict).message).toBe(
      'searchContent matches 2 times in a.ts. Include more surrounding context, or set matchPolicy to "first" if replacing the first occurrence is intended.',
    );
    expect((edit("a\r\na\r\n", "a\n", "y") as EditConflict).message).toBe(
      'searchContent matches 2 times in a.ts after line-ending normalization. Include more surrounding context, or set matchPolicy to "first".',
    );
    expect((edit("abc", "zzz", "y") as EditConflict).message).toBe(
      "Could not find searchContent in a.ts. Re-read the file and retry with the exact current text.",
    );
  });
});

describe("oneHunkDiff", () => {
  it("keeps only the changed lines with an exact header", () => {
    expect(oneHunkDiff("a\nb\nc\nd\n", "a\nB\nB2\nd\n")).toBe("@@ -2,2 +2,2 @@\n-b\n-c\n+B\n+B2");
    expect((edit("1\n2\n3\n", "2\n", "") as EditApplied).diff).toBe("@@ -2,1 +2,0 @@\n-2");
  });

  it("cuts a long diff at 4,000 characters", () => {
    const before = "x\n".repeat(10);
    const after = "y".repeat(5000) + "\n" + before;
    const diff = oneHunkDiff(before, after);
    expect(diff.length).toBe(4000 + "\n… [diff truncated]".length);
    expect(diff.endsWith("\n… [diff truncated]")).toBe(true);
  });

  // The hunk from every line of both texts, as the header's numbers are defined.
  function wholeLineHunk(before: string, after: string): string {
    const a = before.split(/\r?\n/);
    const b = after.split(/\r?\n/);
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) head++;
    let tail = 0;
    while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
    const removed = a.slice(head, a.length - tail);
    const added = b.slice(head, b.length - tail);
    return [`@@ -${head + 1},${removed.length} +${head + 1},${added.length} @@`, ...removed.map((l) => "-" + l), ...added.map((l) => "+" + l)].join("\n");
  }

  it.each([
    ["a line added at the end of equal lines", "x\ny\n", "x\ny\ny\n"],
    ["a duplicate line removed", "x\nx\n", "x\n"],
    ["a change to CR LF breaks only", "a\r\nb\r\nc\r\n", "a\nb\r\nc\n"],
    ["a text without a final break", "a\nb", "a\nb\nc"],
    ["an empty text", "", "a\n"],
    ["equal texts", "a\nb\n", "a\nb\n"],
  ])("skipping the equal start and end gives the same hunk as every line compared: %s", (_name, before, after) => {
    expect(oneHunkDiff(before, after)).toBe(wholeLineHunk(before, after));
  });

  it("gives the same hunk as every line compared for a one-line edit in a large text, at the edges of its blocks too", () => {
    const lines = Array.from({ length: 20000 }, (_, i) => `line ${i}${i % 7 === 0 ? "\r" : ""}`);
    const before = lines.join("\n") + "\n";
    for (const at of [0, 1, 9000, 16383, 16384, 19999]) {
      const changed = [...lines];
      changed[at] = "changed";
      const after = changed.join("\n") + "\n";
      expect(oneHunkDiff(before, after)).toBe(wholeLineHunk(before, after));
      const inserted = before.slice(0, at) + "x\ny" + before.slice(at);
      expect(oneHunkDiff(before, inserted)).toBe(wholeLineHunk(before, inserted));
    }
  });

  it("gives the same hunk as every line compared for many random edits, CR LF and lone CR included", () => {
    let x = 7;
    const rand = (n: number) => (x = (Math.imul(x, 1664525) + 1013904223) >>> 0) % n;
    const pieces = ["a", "b", "\n", "\r\n", "\r", "ab\n", "\n\n"];
    const text = (n: number) => Array.from({ length: n }, () => pieces[rand(pieces.length)]).join("");
    for (let i = 0; i < 3000; i++) {
      const before = text(rand(12));
      const at = rand(before.length + 1);
      const cut = rand(before.length - at + 1);
      const after = before.slice(0, at) + text(rand(4)) + before.slice(at + cut);
      expect(oneHunkDiff(before, after), JSON.stringify([before, after])).toBe(wholeLineHunk(before, after));
    }
  });
});

describe("read revisions", () => {
  afterEach(forgetRevisions);

  it("hashes like the back end and keeps the newest 500 per session and path", () => {
    expect(contentRevision("hello")).toBe("fnv1a:4f9f2cab:5");
    rememberRevision(null, "/p/a", "r");
    expect(rememberedRevision(null, "/p/a")).toBeUndefined();
    for (let i = 0; i <= MAX_READ_REVISIONS; i++) rememberRevision("s", `/p/${i}`, `r${i}`);
    expect(rememberedRevision("s", "/p/0")).toBeUndefined();
    expect(rememberedRevision("s", "/p/1")).toBe("r1");
    expect(rememberedRevision("t", "/p/1")).toBeUndefined();
  });
});
