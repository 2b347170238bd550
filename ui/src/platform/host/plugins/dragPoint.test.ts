import { expect, test } from "vitest";

import { toPagePoint } from "./window";

test("drop positions are physical pixels: divided by the pixel ratio", () => {
  expect(toPagePoint({ x: 1800, y: 900 }, 2)).toEqual({ x: 900, y: 450 });
  expect(toPagePoint({ x: 30, y: 40 }, 1)).toEqual({ x: 30, y: 40 });
  expect(toPagePoint({ x: 30, y: 40 }, 0)).toEqual({ x: 30, y: 40 });
});
