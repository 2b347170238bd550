// The view's part of the block model on an xterm.js terminal: decorations, the selection,
// where its rows are drawn, and its frames.
import type { Terminal } from "@xterm/xterm";

import type { BlockSeam } from "./blockModel";

export function xtermSeam(term: Terminal): BlockSeam {
  return {
    decorate({ line, x, width, rulerColour, className }) {
      // A ruler mark is drawn only on the overview ruler. Without one it would still be an
      // element of the view that xterm walks on every frame and re-renders every row for when
      // it goes: with 1,000 blocks a flood's frames took hundreds of milliseconds. Each mark
      // drawn holds a marker of its own, which xterm moves for every trimmed line.
      if (rulerColour && !className && !term.options.overviewRuler?.width) return null;
      const buffer = term.buffer.active;
      if (buffer.type === "alternate") return null;
      const marker = term.registerMarker(line - (buffer.baseY + buffer.cursorY));
      if (!marker) return null;
      const deco = term.registerDecoration({
        marker,
        x,
        width,
        ...(rulerColour ? { overviewRulerOptions: { color: rulerColour } } : {}),
      });
      if (!deco) {
        marker.dispose();
        return null;
      }
      if (className) deco.onRender((el) => el.classList.add(className));
      return {
        dispose() {
          deco.dispose();
          marker.dispose();
        },
      };
    },
    selectLines: (start, end) => term.selectLines(start, end),
    clearSelection: () => term.clearSelection(),
    hasSelection: () => term.hasSelection(),
    geometry() {
      const el = term.element;
      const screen = el?.querySelector<HTMLElement>(".xterm-screen");
      if (!el || !screen) return null;
      const s = screen.getBoundingClientRect();
      if (s.height <= 0) return null;
      return { screenTop: s.top, screenHeight: s.height, termTop: el.getBoundingClientRect().top };
    },
    onRender: (listener) => term.onRender(() => listener()),
    frame: (callback) => void requestAnimationFrame(callback),
  };
}
