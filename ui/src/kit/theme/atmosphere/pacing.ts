// Frame pacing of the atmosphere: at most 30 frames a second, the remainder of each interval
// carried over so the rate does not drift below the cap.
export const FRAME_INTERVAL_MS = 1000 / 30;

export function paceFrame(now: number, last: number): { draw: boolean; last: number } {
  // The first frame (no earlier one) draws and starts the grid; carrying an infinite gap over
  // would leave no grid at all and every later frame would draw.
  if (!Number.isFinite(last)) return { draw: true, last: now };
  const elapsed = now - last;
  if (elapsed < FRAME_INTERVAL_MS) return { draw: false, last };
  return { draw: true, last: now - (elapsed % FRAME_INTERVAL_MS) };
}

// Each multiplier moves 8 % of the way to its target per frame and snaps within 0.002.
export function approach(current: number, target: number): number {
  const next = current + (target - current) * 0.08;
  return Math.abs(target - next) < 0.002 ? target : next;
}

export const canvasPixels = (css: number, dpr: number) => Math.max(1, Math.round(css * Math.min(dpr || 1, 1.15)));
