// The first time a page draws a view it pays for compiling its code (for Markdown, the parser,
// the renderer and the code highlighter: hundreds of milliseconds on a slow machine), which a
// long chat's first opening would wait for. Such a view is drawn once, out of sight, while the
// page is idle after start.
import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

const START_DELAY_MS = 500;
const IDLE_TIMEOUT_MS = 3000;
// Long enough for the code block's highlighting, which loads and runs after the first render.
const KEPT_MS = 1000;

// `view` must only read what it shows: it is drawn with no provider around it and dropped.
export function warmWhenIdle(view: ReactNode, delayMs = START_DELAY_MS): void {
  if (typeof document === "undefined") return;
  const draw = () => {
    // In the document, out of sight: its styles and layout are worked out once too.
    const host = document.createElement("div");
    host.setAttribute("aria-hidden", "true");
    Object.assign(host.style, { position: "fixed", left: "-10000px", top: "0", width: "640px", visibility: "hidden", pointerEvents: "none" });
    document.body.appendChild(host);
    const root = createRoot(host);
    try {
      flushSync(() => root.render(view));
    } catch {
      // a warm-up that fails costs only the first real reply's wait
    }
    setTimeout(() => (root.unmount(), host.remove()), KEPT_MS);
  };
  const idle = (globalThis as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => number }).requestIdleCallback;
  setTimeout(() => (idle ? idle(draw, { timeout: IDLE_TIMEOUT_MS }) : draw()), delayMs);
}
