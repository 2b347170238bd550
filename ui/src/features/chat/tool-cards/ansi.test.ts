import { describe, expect, it } from "vitest";

import { AnsiLines, plainText } from "./ansi";

describe("ANSI lines", () => {
  it("colours become token fields, carry over line breaks, and end at a reset", () => {
    const lines = new AnsiLines("\x1b[31mred <b>\nstill red\x1b[0m plain\nplain\n");
    expect(lines.length).toBe(3);
    expect(lines.tokens(0)).toEqual([{ text: "red <b>", color: "rgb(187, 0, 0)" }]);
    expect(lines.tokens(1).map((t) => [t.text, t.color])).toEqual([
      ["still red", "rgb(187, 0, 0)"],
      [" plain", undefined],
    ]);
    expect(lines.tokens(2)).toEqual([{ text: "plain" }]);
  });
  it("bold, other sequences and leftover controls", () => {
    const lines = new AnsiLines("\x1b[1;32mok\x1b[0m\x1b[2K\x07bell\r");
    expect(lines.tokens(0).map((t) => [t.text, !!t.bold])).toEqual([
      ["ok", true],
      ["bell", false],
    ]);
    expect(plainText("a\x1b[33mb\x1b[0mc")).toBe("abc");
  });
});
