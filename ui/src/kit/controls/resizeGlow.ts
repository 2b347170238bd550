// The glow of a resize handle: a 24 px overlay centred on the handle whose lens bulges out
// around the pointer's height. Pure geometry, so the shape can be checked without a page.
export const GLOW_WIDTH = 24;
export const LENS_REACH = 110; // px above and below the pointer
export const GLINT_REACH = 34;
export const END_ROUNDING = 16;
const MAX_BULGE = 1.6;
const STEP = 2;

// How far the lens reaches sideways (each side) at vertical distance `d` from the pointer.
export function lensBulge(d: number): number {
  const a = Math.abs(d);
  if (a >= LENS_REACH) return 0;
  const k = 1 - a / LENS_REACH;
  return MAX_BULGE * k * k;
}

// The lens's half width at height `y` of a handle `height` tall: the bulge, narrowed to a round
// end within END_ROUNDING of either end of the handle.
export function lensHalfWidth(y: number, pointerY: number, height: number): number {
  const fromEnd = Math.min(y, height - y);
  if (fromEnd <= 0) return 0;
  const bulge = lensBulge(y - pointerY);
  if (fromEnd >= END_ROUNDING) return bulge;
  const t = fromEnd / END_ROUNDING; // a quarter circle over the last 16 px
  return bulge * Math.sqrt(1 - (1 - t) * (1 - t));
}

// Where the glow centres: the pointer's height within the handle, or its middle without one.
export function glowCentre(pointerY: number | null, height: number): number {
  if (pointerY === null || !Number.isFinite(pointerY)) return height / 2;
  return Math.min(Math.max(pointerY, 0), height);
}

// The lens outline as an SVG path in overlay coordinates (x 0 … 24, y 0 … height): down the
// right side, back up the left; empty when the lens has no width anywhere.
export function lensPath(pointerY: number, height: number): string {
  const top = Math.max(0, pointerY - LENS_REACH);
  const bottom = Math.min(height, pointerY + LENS_REACH);
  if (bottom <= top) return "";
  const ys: number[] = [];
  for (let y = top; y < bottom; y += STEP) ys.push(y);
  ys.push(bottom);
  const mid = GLOW_WIDTH / 2;
  const fmt = (n: number) => Number(n.toFixed(2));
  const right = ys.map((y) => `${fmt(mid + lensHalfWidth(y, pointerY, height))} ${fmt(y)}`);
  const left = [...ys].reverse().map((y) => `${fmt(mid - lensHalfWidth(y, pointerY, height))} ${fmt(y)}`);
  return `M ${right.join(" L ")} L ${left.join(" L ")} Z`;
}

// After a resize the glow stays only while the pointer is still on the handle (4 px of slack
// sideways).
export function glowStaysAfterResize(pointer: { x: number; y: number } | null, handle: { left: number; right: number; top: number; bottom: number }): boolean {
  if (!pointer) return false;
  return pointer.x >= handle.left - 4 && pointer.x <= handle.right + 4 && pointer.y >= handle.top && pointer.y <= handle.bottom;
}
