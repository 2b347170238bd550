import { describe, expect, test } from "vitest";
import { EDGE_SPEED, EDGE_ZONE, edgeScrollStep, scrollToShow } from "./scrollStrip";

describe("a scrolling tab strip", () => {
  const strip = { left: 100, right: 400 };
  test.each([
    ["a tab in view stays", { left: 150, right: 250 }, 0],
    ["a tab past the right edge scrolls it in, with the margin", { left: 350, right: 450 }, 58],
    ["a tab before the left edge scrolls back", { left: 40, right: 140 }, -68],
    ["a tab wider than the strip shows its start", { left: 300, right: 700 }, 192],
  ])("%s", (_name, tab, d) => expect(scrollToShow(strip, tab)).toBe(d));
});

describe("a tab dragged near a strip's edge", () => {
  const strip = { left: 100, right: 400 };
  test.each([
    ["away from both edges: no scroll", 250, 0],
    ["just inside the left zone: a slow step back", 100 + EDGE_ZONE - 1, -1],
    ["on the left edge: full speed back", 100, -EDGE_SPEED],
    ["far past the left edge: no faster", -500, -EDGE_SPEED],
    ["halfway into the right zone: half speed on", 400 - EDGE_ZONE / 2, EDGE_SPEED / 2],
    ["past the right edge: full speed on", 460, EDGE_SPEED],
  ])("%s", (_name, x, step) => expect(edgeScrollStep(x, strip)).toBe(step));
});
