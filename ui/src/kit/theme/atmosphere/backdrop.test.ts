import { describe, expect, it } from "vitest";

import { gradientLine, premultipliedStops } from "./backdrop";

describe("gradientLine", () => {
  // The line CSS draws for an angle: through the centre, long enough that its ends' normals
  // touch the box's corners.
  it.each([
    [180, 400, 300, [200, 0, 200, 300]],
    [90, 400, 300, [0, 150, 400, 150]],
    [0, 400, 300, [200, 300, 200, 0]],
  ])("%i° over %i × %i", (angle, w, h, expected) => {
    gradientLine(angle, w, h).forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, 6));
  });

  it("reaches the far corners at 165°", () => {
    const [x0, y0, x1, y1] = gradientLine(165, 960, 600);
    const dir = [x1 - x0, y1 - y0];
    const length = Math.hypot(dir[0]!, dir[1]!);
    const along = (x: number, y: number) => ((x - x0) * dir[0]! + (y - y0) * dir[1]!) / length;
    // The top-left corner is where the line starts, the bottom-right where it ends.
    expect(along(0, 0)).toBeCloseTo(0, 6);
    expect(along(960, 600)).toBeCloseTo(length, 6);
    expect(length).toBeCloseTo(960 * Math.sin((15 * Math.PI) / 180) + 600 * Math.cos((15 * Math.PI) / 180), 6);
  });
});

describe("premultipliedStops", () => {
  it("mixes a segment of two alphas as CSS does, premultiplied", () => {
    const stops = premultipliedStops(
      [
        [0, [200, 0, 0, 1]],
        [1, [0, 0, 200, 0.25]],
      ],
      4,
    );
    expect(stops.map(([offset]) => offset)).toEqual([0, 0.25, 0.5, 0.75, 1]);
    const [, [r, g, b, a]] = stops[2]!;
    // Halfway: premultiplied (100, 0, 25) at alpha 0.625.
    expect(a).toBeCloseTo(0.625, 6);
    expect(r * a).toBeCloseTo(100, 6);
    expect(b * a).toBeCloseTo(25, 6);
    expect(g).toBe(0);
  });

  it("keeps a fade to nothing in its own hue and leaves a segment of one alpha alone", () => {
    const fade = premultipliedStops([
      [0, [74, 52, 140, 0.34]],
      [0.8, [74, 52, 140, 0]],
    ]);
    for (const [, [r, g, b]] of fade) [r, g, b].forEach((v, i) => expect(v).toBeCloseTo([74, 52, 140][i]!, 9));
    expect(fade.at(-1)?.[0]).toBeCloseTo(0.8, 9);
    expect(fade.at(-1)?.[1][3]).toBe(0);
    const solid = premultipliedStops([
      [0, [10, 7, 24, 1]],
      [0.35, [16, 12, 36, 1]],
    ]);
    expect(solid).toEqual([
      [0, [10, 7, 24, 1]],
      [0.35, [16, 12, 36, 1]],
    ]);
  });
});
