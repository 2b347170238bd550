import { expect, test } from "vitest";

import { ClickAfterDrag, dragBegins, gapAt, movesTab } from "./dragReorder";
import { typesIn } from "./TypewriterTitle";

test("a drag begins after more than 5 px either way", () => {
  expect([4, 5, -5, 6, -6].map(dragBegins)).toEqual([false, false, false, true, true]);
});

test("the gap is before the first tab whose middle is right of the pointer", () => {
  const tabs = [
    { left: 0, width: 100 },
    { left: 100, width: 100 },
    { left: 200, width: 100 },
  ];
  expect([-10, 49, 50, 51, 160, 249, 251, 900].map((x) => gapAt(x, tabs))).toEqual([0, 0, 1, 1, 2, 2, 3, 3]);
  // The drop table of a strip [a, b, c]: a into gap 1 is its own place, 2 and 3 move it.
  expect([0, 1, 2, 3].map((gap) => movesTab(0, gap))).toEqual([false, false, true, true]);
});

test("only the click right after a drag's release is swallowed", () => {
  const c = new ClickAfterDrag();
  expect(c.swallows(10)).toBe(false);
  c.dragEnded(100);
  expect(c.swallows(150)).toBe(true);
  expect(c.swallows(160)).toBe(false);
  c.dragEnded(200);
  expect(c.swallows(900)).toBe(false);
});

test.each([
  ["a placeholder gets its first real title", { text: "New chat" }, { text: "Fix the build" }, false, true],
  ["a new naming time types again", { text: "Old", key: 1 }, { text: "New", key: 2 }, false, true],
  ["a rename between real titles", { text: "Old", key: 1 }, { text: "New", key: 1 }, false, false],
  ["reduced motion never types", { text: "New chat" }, { text: "Fix the build" }, true, false],
  ["back to a placeholder", { text: "Fix" }, { text: "Ask Torvanel" }, false, false],
])("typewriter: %s", (_what, before, after, reduced, expected) => expect(typesIn(before, after, reduced)).toBe(expected));
