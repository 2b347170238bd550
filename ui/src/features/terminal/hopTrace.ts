// Timing marks on the page's part of a keystroke's road (the key event, the write leaving
// for the back end, the echo delivered, parsed into the view), stamped with
// the wall clock the back end's marks use. Collected only while a bench turns them on.
const marks: Array<[string, number]> = [];
let tracing = false;

const wallMicros = (at: number) => Math.round((performance.timeOrigin + at) * 1000);

export const hopTraceOn = () => tracing;

export function markHop(hop: string, at = performance.now()): void {
  if (tracing) marks.push([hop, wallMicros(at)]);
}

// The key event's own stamp: when the web process took the key, before any handler ran.
const onKey = (event: KeyboardEvent) => markHop("key", event.timeStamp);

export const hopTrace = {
  start(): void {
    if (tracing) return;
    tracing = true;
    document.addEventListener("keydown", onKey, true);
  },
  stop(): void {
    tracing = false;
    document.removeEventListener("keydown", onKey, true);
  },
  take: () => marks.splice(0),
};
