// The device screen's mirroring: a capture at once and then on every tick, never two at a time,
// and nothing delivered once it was stopped (another device chosen, the panel closed).
import { CAPTURE_MS } from "./rules";

export function startMirror(
  capture: () => Promise<string>,
  onFrame: (image: string) => void,
  onError: (message: string) => void,
  everyMs = CAPTURE_MS,
): () => void {
  let stopped = false;
  let busy = false;
  const tick = () => {
    if (stopped || busy) return;
    busy = true;
    capture()
      .then((image) => !stopped && onFrame(image))
      .catch((e: unknown) => !stopped && onError(e instanceof Error ? e.message : String(e)))
      .finally(() => (busy = false));
  };
  tick();
  const timer = setInterval(tick, everyMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
