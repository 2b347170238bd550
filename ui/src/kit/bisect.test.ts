import { describe, expect, test } from "vitest";

import { lastAtOrBefore } from "./bisect";

describe("lastAtOrBefore", () => {
  test("the last start at or before the value; starts not yet known count as before it", () => {
    const starts = [null, null, 100, 250, 400, 900];
    const at = (i: number) => starts[i];
    expect([0, 99, 100, 260, 400, 899, 5000].map((line) => lastAtOrBefore(at, starts.length, line))).toEqual([0, 0, 2, 3, 4, 4, 5]);
    expect(lastAtOrBefore(() => null, 0, 50)).toBe(0);
  });
});
