import { describe, expect, it } from "vitest";

import { FRAME_BUDGET_MS, SlowFrameWatch } from "./governor";

describe("SlowFrameWatch", () => {
  const run = (frames: Array<[number, number]>) => {
    const watch = new SlowFrameWatch();
    return frames.map(([at, took]) => watch.frame(at, took));
  };

  it("turns slow only after a whole second of frames over the budget", () => {
    const slow = FRAME_BUDGET_MS + 1;
    const frames: Array<[number, number]> = Array.from({ length: 32 }, (_, i) => [i * 33.4, slow]);
    const verdicts = run(frames);
    expect(verdicts.indexOf(true)).toBe(30);
  });

  it("starts over at a fast frame, so single stalls never count", () => {
    const frames: Array<[number, number]> = Array.from({ length: 120 }, (_, i) => [i * 33.4, i % 20 === 19 ? 1 : 9]);
    expect(run(frames)).not.toContain(true);
  });

  it("never turns slow at the budget or under it", () => {
    const frames: Array<[number, number]> = Array.from({ length: 100 }, (_, i) => [i * 33.4, FRAME_BUDGET_MS]);
    expect(run(frames)).not.toContain(true);
  });
});
