// Rows past the edges of the view (the overscan) are mounted ahead so that a scroll of a few
// lines finds them drawn. When the view jumps past every row mounted (a drag of the scroll bar,
// a page key, a fling, earlier messages coming in above), those rows would be thrown away
// unseen on the next frame: only the rows in view are mounted then, and the overscan comes
// back a row a side at a time, one step per painted frame in which the view held still.
import { defaultRangeExtractor, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, useRef, useState } from "react";

import { jumpedPast } from "./rules";

// Jumps this close together are one fling, which lasts until the view has held still as long.
const FLING_MS = 200;

export interface SteppedOverscan {
  overscan: number;
  rangeExtractor: (range: Range) => number[];
  // Whether the view is flinging: it jumped again within a moment of its last jump and has not
  // held still since. Read after the range.
  flinging(): boolean;
}

export function useSteppedOverscan(full: number, keyOf: (index: number) => unknown): SteppedOverscan {
  const [state, setState] = useState({ overscan: full, fling: false });
  const level = useRef(full);
  const mounted = useRef<ReadonlySet<unknown>>(new Set());
  const keys = useRef(keyOf);
  keys.current = keyOf;
  const jumped = useRef(false);
  const lastJump = useRef(-Infinity);
  const fling = useRef(false);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout> | null; frame: number | null }>({ timer: null, frame: null });

  // Each step runs on the frame after the one painted, so a step's rows never weigh on the
  // frame that drew the jump.
  const schedule = useRef(() => {});
  const step = useCallback(() => {
    pending.current.frame = null;
    if (!jumped.current) level.current = Math.min(full, level.current + 1);
    jumped.current = false;
    const settled = level.current === full && performance.now() - lastJump.current >= FLING_MS;
    if (settled) fling.current = false;
    const next = { overscan: level.current, fling: fling.current };
    setState((s) => (s.overscan === next.overscan && s.fling === next.fling ? s : next));
    if (!settled) schedule.current();
  }, [full]);
  schedule.current = () => {
    const p = pending.current;
    if (p.timer !== null || p.frame !== null) return;
    p.timer = setTimeout(() => {
      p.timer = null;
      p.frame = requestAnimationFrame(step);
    }, 0);
  };
  useEffect(
    () => () => {
      const p = pending.current;
      if (p.timer !== null) clearTimeout(p.timer);
      if (p.frame !== null) cancelAnimationFrame(p.frame);
    },
    [],
  );

  const rangeExtractor = useCallback((range: Range) => {
    const inView: unknown[] = [];
    for (let i = range.startIndex; i <= range.endIndex; i++) inView.push(keys.current(i));
    if (jumpedPast(mounted.current, inView)) {
      const at = performance.now();
      if (at - lastJump.current < FLING_MS) fling.current = true;
      lastJump.current = at;
      level.current = 0;
      jumped.current = true;
      schedule.current();
    }
    const out = defaultRangeExtractor({ ...range, overscan: level.current });
    mounted.current = new Set(out.map((i) => keys.current(i)));
    return out;
  }, []);
  const flinging = useCallback(() => fling.current, []);
  return { overscan: state.overscan, rangeExtractor, flinging };
}
