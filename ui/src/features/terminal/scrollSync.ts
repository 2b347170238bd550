// Every line of output that scrolls the buffer raises the view's scroll event, and each one
// brings the scroll area (height and position) up to date and leaves an event object behind:
// a flood of short lines makes millions of them, which slowed the flood down and grew the web
// process by hundreds of MiB of garbage. Here the scroll events that output raises wait for
// the next animation frame and go out once, with the position then (what the line-by-line
// events would have ended at). A scroll the user or the app asks for goes out at once, and
// whatever reads the scroll area's position (a wheel, the scroll bar, a relative scroll)
// gets the waiting event first.
import type { Terminal } from "@xterm/xterm";

export interface FrameClock {
  request(callback: () => void): number;
  cancel(id: number): void;
}

const animationFrames: FrameClock = {
  request: (callback) => window.requestAnimationFrame(callback),
  cancel: (id) => window.cancelAnimationFrame(id),
};

// The view's buffer service and scroll area (not part of the view's public interface).
interface BufferService {
  buffer: { ydisp: number };
  scroll(...args: unknown[]): void;
  _onScroll: { fire(ydisp: number): void };
}
interface ScrollArea {
  scrollLines(disp: number): void;
}
interface Core {
  _bufferService?: Partial<BufferService>;
  _viewport?: Partial<ScrollArea>;
}

function bufferServiceOf(core: Core | undefined): BufferService | null {
  const service = core?._bufferService;
  if (!service || typeof service.scroll !== "function" || typeof service._onScroll?.fire !== "function") return null;
  return typeof service.buffer?.ydisp === "number" ? (service as BufferService) : null;
}

// Answers a function that sends a waiting scroll event at once, or null when the view's
// insides are not as expected (then it keeps its own events).
export function coalesceOutputScrolls(term: Pick<Terminal, "buffer">, clock: FrameClock = animationFrames): (() => void) | null {
  const core = (term as unknown as { _core?: Core })._core;
  const service = bufferServiceOf(core);
  if (!service) return null;
  const emitter = service._onScroll;
  const fire = emitter.fire.bind(emitter);
  const scroll = service.scroll.bind(service);
  let fromOutput = false;
  let frame: number | null = null;
  const cancel = () => {
    if (frame === null) return false;
    clock.cancel(frame);
    frame = null;
    return true;
  };
  const flush = () => {
    if (cancel()) fire(service.buffer.ydisp);
  };
  emitter.fire = (ydisp: number) => {
    if (!fromOutput) {
      cancel();
      fire(ydisp);
      return;
    }
    frame ??= clock.request(() => {
      frame = null;
      fire(service.buffer.ydisp);
    });
  };
  service.scroll = (...args: unknown[]) => {
    fromOutput = true;
    try {
      scroll(...args);
    } finally {
      fromOutput = false;
    }
  };
  const area = core?._viewport;
  if (area && typeof area.scrollLines === "function") {
    const scrollLines = area.scrollLines.bind(area);
    area.scrollLines = (disp: number) => {
      flush();
      scrollLines(disp);
    };
  }
  return flush;
}
