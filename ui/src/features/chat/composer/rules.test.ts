import { describe, expect, test } from "vitest";

import {
  asAttachment,
  buildMessage,
  findTrigger,
  folderContextText,
  insertAt,
  mcpMentionText,
  mcpMentions,
  mcpSuggestions,
  mentionText,
  pasteAsAttachment,
  pastedTextAttachment,
  promptLabel,
  rankMentions,
  withCommandChip,
  type Attachment,
} from "./rules";

const text = (name: string, body: string): Attachment => ({ id: name, name, kind: "text", mediaType: "text/plain", size: body.length, text: body });

describe("message building", () => {
  test("a built message reads back as its text and one chip per block", () => {
    const big = "x".repeat(9000);
    const built = buildMessage({
      text: "#tidy fix it",
      marker: '<torvanel-command name="review" />',
      files: [text("a.ts", big), { id: "s", name: "Editor selection", kind: "selection", source: "editor", mediaType: "text/plain", size: 1, text: "S" }],
      knownSnippets: [{ id: "t", handle: "tidy", name: "tidy", content: "TIDY" }],
      skillBlocks: ['<skill name="lint">\nBODY\n</skill>'],
    });
    expect(promptLabel(built.text)).toEqual({ text: "fix it", chips: ["/review", "#tidy", "lint", "editor", "a.ts"] });
    // A text that only looks like a block in its middle stays whole.
    expect(promptLabel('see <file name="x">\n1\n</file>')).toEqual({ text: 'see <file name="x">\n1\n</file>', chips: [] });
    expect(promptLabel(buildMessage({ text: "", files: [text("only.txt", "O")] }).text)).toEqual({ text: "", chips: ["only.txt"] });
  });

  test("blocks in order, joined by blank lines; images as file parts", () => {
    const built = buildMessage({
      text: "#tidy fix it",
      prefix: "PRE",
      marker: '<torvanel-command name="review" />',
      files: [
        text("a.ts", "A"),
        { id: "s", name: "Editor selection", kind: "selection", source: "editor", mediaType: "text/plain", size: 1, text: "S" },
        { id: "i", name: "p.png", kind: "image", mediaType: "image/png", size: 1, url: "data:x" },
      ],
      knownSnippets: [{ id: "1", handle: "tidy", name: "Tidy", content: "Be tidy" }],
    });
    expect(built.text).toBe(
      [
        '<torvanel-command name="review" />',
        '<snippet name="tidy">\nBe tidy\n</snippet>',
        '<selection source="editor">\nS\n</selection>',
        '<file name="a.ts" mediaType="text/plain">\nA\n</file>',
        "PRE\n\nfix it",
      ].join("\n\n"),
    );
    expect(built.parts[1]).toEqual({ type: "file", mediaType: "image/png", url: "data:x", filename: "p.png" });
  });
  test.each([
    ["do it", ["review"], "/review do it"],
    ["/other", ["review"], "/other"],
    ["#x", ["review"], "#x"],
  ])("command chip on %s", (t, chips, out) => expect(withCommandChip(t, chips)).toBe(out));
  test("MCP mentions add one paragraph with distinct names", () => {
    expect(buildMessage({ text: '@mcp:"a b" and @mcp:gh @mcp:gh' }).text).toBe(
      '@mcp:"a b" and @mcp:gh @mcp:gh\n\nMCP context: prefer tools from a b, gh when relevant.',
    );
  });
});

describe("paste rules", () => {
  test.each([
    ["x".repeat(9000), true, true],
    [Array(151).fill("l").join("\n"), true, true],
    [Array(150).fill("l").join("\n"), true, false],
    ["x".repeat(9000), false, false],
  ])("paste %#", (t, on, attach) => expect(pasteAsAttachment(t, on)).toBe(attach));
  test("pasted text attachment name and id", () => {
    const a = pastedTextAttachment("x".repeat(9000), 1000);
    expect(a.name).toMatch(/^pasted-text-rs\.txt$/);
    expect(a.id).toBe("pasted-text-rs.txt-9000");
  });
});

describe("@ mentions", () => {
  const paths: string[] = [];
  for (let i = 0; i < 10_000; i++) paths.push(`pkg${i % 40}/src/mod${i % 7}/file${i}.ts`);
  paths.push("src/index.ts", "src.ts", "lib/src", "docs/my src.md");
  test("ranking on 10,000 paths: 13 files, 8 folders, best first", () => {
    const r = rankMentions(paths, "src");
    expect(r.files).toHaveLength(13);
    expect(r.files.slice(0, 3)).toEqual(["lib/src", "src.ts", "src/index.ts"]);
    // Folders whose name is the query all score alike; ties go by path.
    expect(r.folders).toEqual(["pkg0/src", "pkg1/src", "pkg10/src", "pkg11/src", "pkg12/src", "pkg13/src", "pkg14/src", "pkg15/src"]);
  });
  test.each([
    ["a/b.ts", false, "@a/b.ts"],
    ["docs/my src.md", false, '@"docs/my src.md"'],
    ['we"ird x', false, '@"we\\"ird x"'],
    ["src", true, "@src/"],
  ])("mention text %s", (p, folder, out) => expect(mentionText(p, folder)).toBe(out));
  test("MCP servers in the @ list: names containing the query, at most six, and their mention reads back", () => {
    const names = ["github", "git-tools", "postgres", "a", "b", "c", "d", "e"];
    expect(mcpSuggestions(names, { github: true }, "GIT")).toEqual([
      { name: "github", description: "Connected" },
      { name: "git-tools", description: "Configured" },
    ]);
    expect(mcpSuggestions(names, {}, "").length).toBe(6);
    for (const name of ["fs", 'my "odd" server']) expect(mcpMentions(`use ${mcpMentionText(name)} now`)).toEqual([name]);
  });
  test("triggers and insertion", () => {
    expect(findTrigger("see @sr", 7)).toMatchObject({ kind: "@", query: "sr", start: 4 });
    expect(findTrigger('x @"my f', 8)).toMatchObject({ kind: "@", query: "my f", quoted: true });
    expect(findTrigger("a/b", 3)).toBeNull();
    expect(findTrigger("/Rev", 4)).toMatchObject({ kind: "/", query: "rev" });
    const t = findTrigger("see @sr   now", 7)!;
    expect(insertAt("see @sr   now", t, "@src/a.ts ")).toEqual({ value: "see @src/a.ts now", caret: 14 });
  });
  test("folder attachment lists 120 files and the rest", () => {
    const inside = Array.from({ length: 130 }, (_, i) => `f/x${String(i).padStart(3, "0")}`);
    const out = folderContextText("f", [...inside, "g/other"]).split("\n");
    expect(out[0]).toBe("Folder: f");
    expect(out).toHaveLength(122);
    expect(out[1]).toBe("- x000");
    expect(out.at(-1)).toBe("… 10 more files");
  });
});

describe("attachments handed over by other views", () => {
  test.each([
    [
      { id: "a", name: "page-selection.md", kind: "text", mediaType: "text/markdown", text: "## x" },
      { kind: "text", mediaType: "text/markdown", size: 4, text: "## x" },
    ],
    [
      { id: "a", name: "n.txt", kind: "text", text: "" },
      { kind: "text", mediaType: "text/plain", size: 0 },
    ],
    [
      { id: "r", name: "image-1.png", kind: "image", url: "data:image/png;base64,AA" },
      { kind: "image", mediaType: "image/png", url: "data:image/png;base64,AA" },
    ],
    [{ id: "a", name: "n", kind: "text" }, null],
    [{ id: "a", name: "n", kind: "image", url: "" }, null],
    [{ id: "", name: "n", kind: "text", text: "t" }, null],
    [{ id: "a", name: "n", kind: "selection", text: "t" }, null],
    ["text", null],
    [null, null],
  ])("%j", (handed, expected) => {
    const got = asAttachment(handed);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });
});
