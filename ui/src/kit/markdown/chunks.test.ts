import { describe, expect, test } from "vitest";

import { hasDefinitions, settledChunks } from "./chunks";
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
