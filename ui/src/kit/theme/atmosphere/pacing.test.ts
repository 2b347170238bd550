import { describe, expect, it } from "vitest";

import { FRAME_INTERVAL_MS, paceFrame } from "./pacing";

describe("paceFrame", () => {
  it("draws at most 30 frames a second from the first frame on", () => {
    for (const hz of [60, 120, 144]) {
      let last = -Infinity;
      let drawn = 0;
      for (let i = 0; i < hz; i++) {
        const paced = paceFrame(1000 + (i * 1000) / hz, last);
        last = paced.last;
        if (paced.draw) drawn++;
      }
      expect(drawn, `${hz} Hz`).toBeGreaterThanOrEqual(29);
      expect(drawn, `${hz} Hz`).toBeLessThanOrEqual(30);
    }
  });

  it("draws the first frame and keeps the grid when frames come late", () => {
    expect(paceFrame(500, -Infinity)).toEqual({ draw: true, last: 500 });
    const late = paceFrame(500 + FRAME_INTERVAL_MS * 1.5, 500);
    expect(late.draw).toBe(true);
    expect(late.last).toBeCloseTo(500 + FRAME_INTERVAL_MS);
    expect(paceFrame(510, 500).draw).toBe(false);
  });
});
