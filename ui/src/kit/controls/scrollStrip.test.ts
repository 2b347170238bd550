import { describe, expect, test } from "vitest";
import { scrollToShow } from "./scrollStrip";

describe("a scrolling tab strip", () => {
  const strip = { left: 100, right: 400 };
  test.each([
    ["a tab in view stays", { left: 150, right: 250 }, 0],
    ["a tab past the right edge scrolls it in, with the margin", { left: 350, right: 450 }, 58],
    ["a tab before the left edge scrolls back", { left: 40, right: 140 }, -68],
    ["a tab wider than the strip shows its start", { left: 300, right: 700 }, 192],
  ])("%s", (_name, tab, d) => expect(scrollToShow(strip, tab)).toBe(d));
});
