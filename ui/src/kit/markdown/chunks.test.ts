import { describe, expect, test } from "vitest";

import { hasDefinitions, settledChunks, streamChunks, type Chunk } from "./chunks";
import { replyText } from "./sampleReply";

const para = (n: number) => `Paragraph ${n} ${"words ".repeat(6)}`;

describe("settled chunks of a reply", () => {
  test("the chunks put together are the text, and each settled chunk is at least the minimum", () => {
    for (const text of [replyText(50_000), replyText(3_000), "", "no newline at all", "a\n\nb\n\nc"]) {
      const chunks = settledChunks(text, 200);
      expect(chunks.join("")).toBe(text);
      for (const chunk of chunks.slice(0, -1)) expect(chunk.length).toBeGreaterThanOrEqual(200);
    }
  });

  test("every chunk of a prefix but its last is a chunk of the whole reply", () => {
    const text = replyText(20_000);
    const whole = settledChunks(text, 500);
    expect(whole.length).toBeGreaterThan(10);
    for (let end = 0; end <= text.length; end += 97) {
      const settled = settledChunks(text.slice(0, end), 500).slice(0, -1);
      expect(whole.slice(0, settled.length)).toEqual(settled);
    }
  });

  // Each case: a text whose only blank line must not become a cut.
  test.each([
    ["inside a code fence", "```ts\nconst a = 1;\n\nconst b = 2;\n```\n"],
    ["inside a tilde fence with a backtick line", "~~~\n```\n\nstill code\n~~~\n"],
    ["before a list item of a loose list", "- one\n\n- two\n"],
    ["before an ordered item", "1. one\n\n2) two\n"],
    ["before an indented continuation", "- one\n\n  more of one\n"],
    ["before a quote", "> one\n\n> two\n"],
    ["before an unfinished last line", "text\n\nHead"],
  ])("no cut %s", (_name, body) => {
    const text = `${para(0)}\n\n${body}`;
    const chunks = settledChunks(text, 1);
    expect(chunks.join("")).toBe(text);
    const cuts = chunks.slice(0, -1).map((_, i) => chunks.slice(0, i + 1).join("").length);
    const bodyStart = text.length - body.length;
    expect(cuts.filter((cut) => cut > bodyStart)).toEqual([]);
  });

  test("a cut falls at a blank line before a new block once the chunk is long enough", () => {
    const text = `${para(1)}\n\n${para(2)}\n\n## Heading\n\ntext\n`;
    expect(settledChunks(text, 10)).toEqual([`${para(1)}\n\n`, `${para(2)}\n\n`, "## Heading\n\n", "text\n"]);
    expect(settledChunks(text, 10_000)).toEqual([text]);
  });

  test.each([
    ["[ref]: https://example.com", true],
    ["[^1]: a footnote", true],
    ["   [x]: /path", true],
    ["    [x]: indented code", false],
    ["a [link](https://example.com)", false],
  ])("definitions in %j: %s", (line, expected) => {
    expect(hasDefinitions(`text\n\n${line}\n`)).toBe(expected);
  });
});

// One endless paragraph line with the inline marks replies use.
const endless = (n: number) =>
  Array.from({ length: n }, (_, i) => `Word ${i} with \`code ${i}\` and **bold words** and a [link to it](https://example.com/${i}) then plain prose`).join(
    " ",
  );
const cutsOf = (chunks: readonly Chunk[]) => chunks.slice(0, -1).map((_, i) => chunks.slice(0, i + 1).reduce((n, c) => n + c.text.length, 0));

describe("streaming chunks: a paragraph line is cut too", () => {
  test("one endless line: pieces inside words of letters, each of the minimum, inline after the first", () => {
    const text = endless(400);
    const chunks = streamChunks(text, 300);
    expect(chunks.map((c) => c.text).join("")).toBe(text);
    expect(chunks.length).toBeGreaterThan(50);
    expect(chunks.map((c) => c.inline)).toEqual([false, ...chunks.slice(1).map(() => true)]);
    for (const chunk of chunks.slice(0, -1)) expect(chunk.text.length).toBeGreaterThanOrEqual(300);
    for (const cut of cutsOf(chunks)) {
      expect(text.slice(cut - 1, cut + 1)).toMatch(/^\p{L}\p{L}$/u);
      // No mark is open at a cut: each piece holds whole pairs of them.
      const before = text.slice(0, cut).replace(/`[^`]*`/g, "");
      expect(before.split("`").length % 2).toBe(1);
      expect((before.match(/\*/g) ?? []).length % 2).toBe(0);
      expect((before.match(/\[/g) ?? []).length).toBe((before.match(/\]/g) ?? []).length);
    }
  });

  test("every chunk of a prefix but its last is a chunk of the whole, read afresh or from the chunks before", () => {
    const text = `${replyText(3_000)}\n\n${endless(60)}\n\n${replyText(2_000)}`;
    const whole = streamChunks(text, 200);
    let earlier: Chunk[] | undefined;
    for (let end = 0; end <= text.length; end += 53) {
      const fresh = streamChunks(text.slice(0, end), 200);
      expect(whole.slice(0, fresh.length - 1)).toEqual(fresh.slice(0, -1));
      earlier = streamChunks(text.slice(0, end), 200, earlier);
      expect(earlier).toEqual(fresh);
    }
    // A text that does not extend the earlier one is read afresh.
    expect(streamChunks("Other text", 200, whole)).toEqual([{ text: "Other text", inline: false }]);
  });

  // Each case: a long paragraph line that must not be cut at all.
  test.each([
    ["inside a code span", `\`${"many words ".repeat(80)}\``],
    ["inside emphasis", `**${"many words ".repeat(80)}**`],
    ["inside a link's text", `[${"many words ".repeat(80)}](https://example.com)`],
    ["after a table cell bar", `a | ${"many words ".repeat(80)}`],
    ["a list item", `- ${"many words ".repeat(80)}`],
    ["a heading", `# ${"many words ".repeat(80)}`],
    ["a quote", `> ${"many words ".repeat(80)}`],
    ["a line that continues a paragraph", `short\n${"many words ".repeat(80)}`],
  ])("no cut %s", (_name, line) => {
    expect(streamChunks(`${line} end`, 100)).toEqual([{ text: `${line} end`, inline: false }]);
  });

  test("blocks before a long paragraph line are cut off at its start", () => {
    const line = "Long paragraph words ".repeat(20);
    const chunks = streamChunks(`## Head\n\nshort\n\n${line}`, 100);
    expect(chunks[0]).toEqual({ text: "## Head\n\nshort\n\n", inline: false });
    expect(chunks[1].text.startsWith("Long paragraph")).toBe(true);
    expect(chunks.slice(2).every((c) => c.inline)).toBe(true);
    // The finished reply is drawn from block chunks alone.
    expect(settledChunks(`## Head\n\nshort\n\n${line}`, 100)).toHaveLength(1);
  });
});
