import { describe, expect, test } from "vitest";

import { deriveTitle, shortenTitle, titleFromText } from "./titles";

const user = (text: string) => ({ role: "user", parts: [{ type: "text", text }] });

describe("chat titles", () => {
  test.each([
    ["Hey bro, can you please fix the login form? It fails.", "Fix the login form"],
    ["hi", null],
    ["heyyy", null],
    ["thanks!", null],
    ["Hmmmm?", null],
    ["/plan", "/plan"],
    ["#42", "#42"],
    ["ok so could you add dark mode", "Add dark mode"],
    ["I want you to refactor the parser. Then test it.", "Refactor the parser"],
    ["so something broke", "Something broke"], // "so" only as a whole word
    ["please", null],
    ['<file path="a.ts">const x = 1;</file> explain this', "Explain this"],
    ['<terminal-context id="1">$ ls</terminal-context><git-context>x</git-context> why did it fail', "Why did it fail"],
    [
      '<torvanel-command name="review" />\n\n<snippet name="t">\nTIDY\n</snippet>\n\n<skill name="lint">\nRun the linter.\n</skill>\n\nfix the build',
      "Fix the build",
    ],
    ["# Add **bold** support to the `renderer`", "Add bold support to the renderer"],
    ["see [the docs](https://x.y) and ![img](a.png) then ```js\ncode\n``` go", "See the docs and then go"],
    ["> quoted\n- item one\n2. item two", "Quoted item one item two"],
  ])("%j gives %j", (text, title) => expect(titleFromText(text)).toBe(title));

  test.each([
    // a ", " at or after 23.1 ends the title there
    ["Investigate the flaky login test, then fix the CI pipeline please", "Investigate the flaky login test…"],
    // a ", " before 23.1 is passed over for the last space at or after 21
    ["Fix the bug, and then update every single related documentation page", "Fix the bug, and then update every single…"],
    // no break at or after 21: cut at 43 characters
    ["Supercalifragilisticexpialidocious-and-more-words here", "Supercalifragilisticexpialidocious-and-more…"],
  ])("a long sentence %j becomes %j", (text, title) => expect(titleFromText(text)).toBe(title));

  test("the short form keeps at most 42 characters before the ellipsis", () => {
    const long = "word ".repeat(30).trim();
    const out = shortenTitle(long);
    expect(out.endsWith("…")).toBe(true);
    expect(out.length - 1).toBeLessThanOrEqual(42);
  });

  test("the first user message that gives a title wins; none gives New chat", () => {
    expect(deriveTitle([user("hi"), { role: "assistant", parts: [{ type: "text", text: "Write tests" }] }, user("write the tests")])).toBe("Write the tests");
    expect(deriveTitle([user("hello"), user("ok")])).toBe("New chat");
  });
});
