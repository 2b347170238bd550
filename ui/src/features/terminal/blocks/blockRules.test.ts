import { describe, expect, test } from "vitest";

import { attachText, displayFolder, formatDuration, shortenOutput } from "./blockRules";

describe("block bar rules", () => {
  test.each([
    [999, "999ms"],
    [3400, "3.4s"],
    [12_300, "12s"],
    [120_000, "2m"],
    [125_000, "2m 5s"],
    [3_900_000, "1h 5m"],
    [7_200_000, "2h"],
    [0, ""],
    [-5, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
  ])("%s ms reads %j", (ms, text) => expect(formatDuration(ms)).toBe(text));

  test.each([
    ["/home/u", "~"],
    ["/home/u/src", "~/src"],
    ["/home/user2", "/home/user2"],
    ["/tmp", "/tmp"],
  ])("%s under the home /home/u shows as %s", (path, shown) => expect(displayFolder(path, "/home/u/")).toBe(shown));

  test("a block of 1,000 short lines attaches as 60 lines, the cut and 240 lines", () => {
    const output = Array.from({ length: 1000 }, (_, i) => `line ${i + 1}`).join("\n");
    const lines = attachText("seq", output).split("\n");
    expect(lines[0]).toBe("$ seq");
    expect(lines).toHaveLength(1 + 60 + 1 + 240);
    expect(lines[60]).toBe("line 60");
    expect(lines[61]).toBe("[... 700 lines truncated ...]");
    expect(lines[62]).toBe("line 761");
    expect(lines.at(-1)).toBe("line 1000");
    expect(attachText("true", "")).toBe("$ true");
  });

  test("long lines are then cut to a quarter before and three quarters after the marker", () => {
    const output = Array.from({ length: 100 }, (_, i) => String(i % 10).repeat(999)).join("\n");
    const text = shortenOutput(output);
    const [head, tail] = text.split("\n[... output truncated ...]\n");
    expect(head).toBe(output.slice(0, 6000));
    expect(tail).toBe(output.slice(-18000));
    expect(shortenOutput("short\ntext")).toBe("short\ntext");
  });
});
