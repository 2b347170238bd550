import { afterEach, describe, expect, test } from "vitest";

import { setClock } from "../../../platform/clock";
import { elapsedText } from "./rules";
import { turnStartedAt } from "./turnClock";

describe("turn clock", () => {
  afterEach(() => setClock());

  test("counts from the turn's first sight, not from earlier; a new turn starts again; sessions apart", () => {
    let t = 1_000_000;
    setClock({ now: () => t });
    // The view was open for a minute before the turn began.
    expect(turnStartedAt("a", false)).toBeNull();
    t += 60_000;
    const start = turnStartedAt("a", true)!;
    t += 2_000;
    expect(elapsedText(t - turnStartedAt("a", true)!)).toBe("2s");
    expect(turnStartedAt("b", true)).toBe(t);
    expect(turnStartedAt("a", true)).toBe(start);
    turnStartedAt("a", false);
    t += 30_000;
    expect(turnStartedAt("a", true)).toBe(t);
  });
});
