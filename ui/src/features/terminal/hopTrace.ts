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

// An echo's road through the page after its rows were rendered: style and layout (forced here
// so the trace tells them apart from the paint), the web view's next rendering update
// starting (its animation frames run first), and the first task after that update.
export function markPaintRoad(element: HTMLElement | undefined): void {
  markHop("rows");
  void element?.offsetHeight;
  markHop("laid");
  requestAnimationFrame(() => {
    markHop("update");
    setTimeout(() => markHop("updated"), 0);
  });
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
