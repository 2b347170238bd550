// Tells the host that the page's first frame is painted, with the colour it paints behind
// everything: until then the host fills its window with the colour the last page reported, so
// a start shows the page's own background instead of an empty window.
import { useEffect } from "react";

import { post } from "./host/invoke";
import { dropSkeletonUnlessComposerComes } from "./startSkeleton";

// "rgb(11, 8, 17)" as "#0b0811"; a colour that is not fully opaque is none (the window behind
// the page would show through it).
export function opaqueHex(css: string): string | null {
  const m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(css.trim());
  if (!m || (m[4] !== undefined && Number(m[4]) < 1)) return null;
  const channels = m.slice(1, 4).map(Number);
  if (channels.some((c) => c > 255)) return null;
  return `#${channels.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

// The first opaque background among the page's root element, its body and the document.
export function pageBackground(doc: Document = document): string | null {
  for (const el of [doc.getElementById("root"), doc.body, doc.documentElement]) {
    const hex = el ? opaqueHex(getComputedStyle(el).backgroundColor) : null;
    if (hex) return hex;
  }
  return null;
}

// Read by the inline script of index.html.
const START_BACKGROUND_KEY = "torvanel.startBackground";
let reported = false;

export function useFirstPaintReport(): void {
  useEffect(() => {
    if (reported) return;
    reported = true;
    requestAnimationFrame(() =>
      setTimeout(() => {
        const background = pageBackground();
        // The document's own first paint, before any script of the page runs, uses it too.
        try {
          if (background) localStorage.setItem(START_BACKGROUND_KEY, background);
        } catch {
          // storage off: the next start's first paint keeps its built-in colour
        }
        void post("__page_painted", background ? { background } : {}).catch(() => {});
        dropSkeletonUnlessComposerComes();
      }, 0),
    );
  }, []);
}
