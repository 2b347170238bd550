import { describe, expect, it } from "vitest";

import { softwareRenderer } from "./glRenderer";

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
