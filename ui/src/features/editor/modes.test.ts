import type { Extension } from "@codemirror/state";
import { describe, expect, test, vi } from "vitest";

import { loadOnce, modeForPath } from "./modes";

describe("syntax mode loading", () => {
  test("a mode loads once: later editors get the same extension, at hand without waiting", async () => {
    const mode = modeForPath("/p/a.ts")!;
    expect(mode.loaded()).toBeNull();
    const [first, second] = await Promise.all([mode.load(), mode.load()]);
    expect(second).toBe(first);
    expect(mode.loaded()).toBe(first);
    expect(await modeForPath("/q/b.mts")!.load()).toBe(first);
  });

  test("a load that failed is tried again, and nothing counts as loaded meanwhile", async () => {
    const ext: Extension = [];
    const loader = vi.fn<() => Promise<Extension>>().mockRejectedValueOnce(new Error("chunk missing")).mockResolvedValue(ext);
    const mode = loadOnce(loader);
    await expect(mode.load()).rejects.toThrow("chunk missing");
    expect(mode.loaded()).toBeNull();
    expect(await mode.load()).toBe(ext);
    expect(await mode.load()).toBe(ext);
    expect(loader).toHaveBeenCalledTimes(2);
    expect(mode.loaded()).toBe(ext);
  });
});
