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
