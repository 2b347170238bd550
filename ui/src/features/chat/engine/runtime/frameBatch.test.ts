// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from "vitest";

import { BACKGROUND_MS, frameBatch } from "./frameBatch";

const setVisibility = (state: DocumentVisibilityState) => Object.defineProperty(document, "visibilityState", { value: state, configurable: true });

describe("one call per frame", () => {
  afterEach(() => {
    vi.useRealTimers();
    setVisibility("visible");
  });

  test.each([
    ["visible: at the next frame", "visible" as const, 16],
    ["hidden: after the background interval", "hidden" as const, BACKGROUND_MS],
  ])("%s", (_name, visibility, due) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    setVisibility(visibility);
    const fn = vi.fn();
    const batch = frameBatch(fn);
    batch();
    batch();
    vi.advanceTimersByTime(due - 1);
    if (visibility === "hidden") expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    // Past its due time nothing runs twice; a later call schedules anew.
    vi.advanceTimersByTime(BACKGROUND_MS * 2);
    expect(fn).toHaveBeenCalledTimes(1);
    batch();
    batch.cancel();
    vi.advanceTimersByTime(BACKGROUND_MS * 2);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  test("a frame that never comes (hidden after the call) is stood in for by the timer", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 1);
    const fn = vi.fn();
    frameBatch(fn)();
    expect(raf).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(BACKGROUND_MS);
    expect(fn).toHaveBeenCalledTimes(1);
    raf.mockRestore();
  });
});
