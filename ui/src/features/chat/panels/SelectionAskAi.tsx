// The floating "Ask Torvanel" button over a text selection: 32 pixels above the selection
// point, centred on it and kept 8 pixels inside the window. While closed it stays where it
// was, so the closing fade does not jump.
import { useEffect, useRef } from "react";

import "./panels.css";

const WIDTH = 110;
const ABOVE = 32;
const MARGIN = 8;
const MOD = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform) ? "⌘" : "Ctrl";

export function selectionButtonPosition(x: number, y: number, viewport: { width: number; height: number }): { left: number; top: number } {
  const left = Math.min(Math.max(MARGIN, x - WIDTH / 2), Math.max(MARGIN, viewport.width - WIDTH - MARGIN));
  const top = Math.min(Math.max(MARGIN, y - ABOVE), Math.max(MARGIN, viewport.height - ABOVE - MARGIN));
  return { left, top };
}

export function SelectionAskAi({ state, x, y, onAsk, onDismiss }: { state: "open" | "closed"; x: number; y: number; onAsk(): void; onDismiss(): void }) {
  const last = useRef({ left: 0, top: 0 });
  if (state === "open") last.current = selectionButtonPosition(x, y, { width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    if (state !== "open") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [state, onDismiss]);
  return (
    <button
      type="button"
      className="tv-selection-ask"
      data-selection-ask
      data-state={state}
      aria-hidden={state !== "open"}
      tabIndex={state === "open" ? 0 : -1}
      style={{ left: last.current.left, top: last.current.top }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onAsk();
      }}
    >
      Ask Torvanel <kbd>{MOD}+L</kbd>
    </button>
  );
}
