// Coalesces calls into one per painted frame while the page is visible, and one per
// BACKGROUND_MS while it is hidden (no frames are painted then). A frame that does not come
// (the page was hidden after the call) is stood in for by the timer, so nothing waits forever.
export const BACKGROUND_MS = 50;

const visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";
const hasFrames = () => typeof requestAnimationFrame === "function";

// `fn` runs once at the next frame (or timer) after one or more calls of the answer.
export function frameBatch(fn: () => void): { (): void; cancel(): void } {
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = timer = null;
  };
  const run = () => {
    cancel();
    fn();
  };
  const schedule = () => {
    if (frame !== null || timer !== null) return;
    if (visible() && hasFrames()) frame = requestAnimationFrame(run);
    timer = setTimeout(run, BACKGROUND_MS);
  };
  return Object.assign(schedule, { cancel });
}
