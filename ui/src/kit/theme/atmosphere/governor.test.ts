import { describe, expect, it } from "vitest";

import { FRAME_BUDGET_MS, SlowFrameWatch, softwareRenderer } from "./governor";

describe("softwareRenderer", () => {
  it.each([
    ["llvmpipe (LLVM 15.0.6, 256 bits)", true],
    ["Mesa/X.org softpipe", true],
    ["Google SwiftShader", true],
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true],
    ["Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false],
    ["AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false],
    ["", false],
    [null, false],
  ])("%s → %s", (name, software) => {
    expect(softwareRenderer(name)).toBe(software);
  });
});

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
