// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";

import { useSteppedOverscan, type SteppedOverscan } from "./useSteppedOverscan";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => vi.useRealTimers());

// The hook in a component, with row keys that are the row's index less `shift`: `shift` grows
// when rows come in above, as earlier messages do.
function mountHook(full = 4) {
  const keys = { shift: 0 };
  let hook!: SteppedOverscan;
  function Probe() {
    hook = useSteppedOverscan(full, (i) => `m${i - keys.shift}`);
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<Probe />));
  const range = (startIndex: number, endIndex: number) => {
    const out = hook.rangeExtractor({ startIndex, endIndex, overscan: hook.overscan, count: 10_000 });
    return [out[0], out[out.length - 1]];
  };
  const frames = (n: number) => act(() => vi.advanceTimersByTime(n * 17));
  return { keys, range, frames, hook: () => hook, unmount: () => act(() => root.unmount()) };
}

test("a view that moves by a few rows keeps its overscan; one that jumps past them mounts only what is in view, then steps it back", () => {
  vi.useFakeTimers();
  const h = mountHook(4);
  expect(h.range(100, 103)).toEqual([96, 107]);
  expect(h.range(102, 105)).toEqual([98, 109]);
  // Past every row mounted: the rows in view alone.
  expect(h.range(300, 303)).toEqual([300, 303]);
  expect(h.hook().flinging()).toBe(false);
  h.frames(1);
  const seen: number[] = [];
  for (let f = 0; f < 10; f++) {
    const [first, last] = h.range(300, 303);
    seen.push(last - 303);
    expect(300 - first).toBe(last - 303);
    h.frames(1);
  }
  // Back one row a side at a time, never past the full overscan.
  expect(seen[seen.length - 1]).toBe(4);
  for (let i = 1; i < seen.length; i++) expect(seen[i] - seen[i - 1]).toBeGreaterThanOrEqual(0);
  expect(seen.filter((n) => n > 0 && n < 4).length).toBeGreaterThan(0);
  h.unmount();
});

test("jumps in quick succession are a fling until the view holds still; a lone jump later is not", () => {
  vi.useFakeTimers();
  const h = mountHook(4);
  h.range(100, 103);
  h.range(300, 303);
  act(() => vi.advanceTimersByTime(16));
  h.range(600, 603);
  expect(h.hook().flinging()).toBe(true);
  act(() => vi.advanceTimersByTime(16));
  h.range(900, 903);
  expect(h.hook().flinging()).toBe(true);
  h.frames(20);
  h.range(900, 903);
  expect(h.hook().flinging()).toBe(false);
  expect(h.range(900, 903)).toEqual([896, 907]);
  act(() => vi.advanceTimersByTime(1000));
  expect(h.range(5000, 5003)).toEqual([5000, 5003]);
  expect(h.hook().flinging()).toBe(false);
  h.unmount();
});

test("rows coming in above move the indices of the rows in view, which is no jump", () => {
  vi.useFakeTimers();
  const h = mountHook(4);
  expect(h.range(0, 3)).toEqual([0, 7]);
  h.keys.shift = 50;
  expect(h.range(50, 53)).toEqual([46, 57]);
  expect(h.hook().flinging()).toBe(false);
  h.unmount();
});
