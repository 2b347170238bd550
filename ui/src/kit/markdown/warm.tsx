// The first Markdown a page draws pays for compiling the parser, the renderer and the code
// highlighter (hundreds of milliseconds on a slow machine), which a long chat's first opening
// would wait for. A short reply is drawn once, out of sight, while the page is idle after start.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { SafeMarkdown } from "./SafeMarkdown";
import { replyText } from "./sampleReply";

const START_DELAY_MS = 500;
const IDLE_TIMEOUT_MS = 3000;
// Long enough for the code block's highlighting, which loads and runs after the first render.
const KEPT_MS = 1000;

let warmed = false;

export function warmMarkdown(delayMs = START_DELAY_MS): void {
  if (warmed || typeof document === "undefined") return;
  warmed = true;
  const draw = () => {
    // In the document, out of sight: its styles and layout are worked out once too.
    const host = document.createElement("div");
    host.setAttribute("aria-hidden", "true");
    Object.assign(host.style, { position: "fixed", left: "-10000px", top: "0", width: "640px", visibility: "hidden", pointerEvents: "none" });
    document.body.appendChild(host);
    const root = createRoot(host);
    const text = replyText(1500);
    try {
      // Drawn settled: a streaming one would ask for animation frames of an idle page.
      flushSync(() => root.render(<SafeMarkdown externalLinks="modifier" text={text} />));
    } catch {
      // a warm-up that fails costs only the first real reply's wait
    }
    setTimeout(() => (root.unmount(), host.remove()), KEPT_MS);
  };
  const idle = (globalThis as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => number }).requestIdleCallback;
  setTimeout(() => (idle ? idle(draw, { timeout: IDLE_TIMEOUT_MS }) : draw()), delayMs);
}
