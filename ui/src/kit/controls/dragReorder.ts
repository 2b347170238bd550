// Reordering the tabs of a horizontal strip by dragging with the pointer: a press starts
// tracking, more than 5 px of horizontal travel starts the drag, the gap under the pointer
// is the one before the first tab whose middle lies right of it, and the click that ends a
// drag selects nothing. Held near (or past) an edge of a strip that scrolls, the drag scrolls
// it towards that edge so a tab can be carried to a place out of view.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import { edgeScrollStep, horizontalScroller } from "./scrollStrip";
import "./dragReorder.css";

export const DRAG_THRESHOLD_PX = 5;

export const dragBegins = (dx: number) => Math.abs(dx) > DRAG_THRESHOLD_PX;

// The gap (0..n) before the first tab whose horizontal middle lies right of `x`.
export function gapAt(x: number, rects: readonly { left: number; width: number }[]): number {
  const i = rects.findIndex((r) => r.left + r.width / 2 > x);
  return i < 0 ? rects.length : i;
}

// Dropping into the gap before or after the tab itself moves nothing.
export const movesTab = (from: number, gap: number) => gap !== from && gap !== from + 1;

// The click that arrives right after a drag's release.
export class ClickAfterDrag {
  private until = 0;
  dragEnded(now: number) {
    this.until = now + 300;
  }
  swallows(now: number): boolean {
    const hit = now <= this.until;
    this.until = 0;
    return hit;
  }
}

export interface DragState {
  id: string;
  gap: number;
}

// Binds the strip's tabs (each carrying `data-reorder-id`) to a drop callback with the
// moving tab's id, its index and the chosen gap. `state` is set while a drag runs, for the
// indicator line.
export function useDragReorder(onDrop: (id: string, from: number, gap: number) => void) {
  const strip = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<DragState | null>(null);
  const clicks = useRef(new ClickAfterDrag());
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);

  const rects = () =>
    Array.from(strip.current?.querySelectorAll<HTMLElement>("[data-reorder-id]") ?? []).map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.reorderId ?? "", left: r.left, width: r.width };
    });

  const onPointerDown = (id: string) => (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest("[data-reorder-skip]")) return;
    const startX = e.clientX;
    let dragging = false;
    let gap = -1;
    let x = startX;
    let frame = 0;
    const body = document.body.style;
    const savedSelect = body.userSelect;
    const scroller = horizontalScroller(strip.current);
    const place = () => {
      gap = gapAt(x, rects());
      setState((old) => (old?.id === id && old.gap === gap ? old : { id, gap }));
    };
    // While the pointer is held in an edge zone the strip keeps scrolling, a step a frame, and
    // the gap follows the tabs moving under the still pointer.
    const edgeScroll = () => {
      frame = 0;
      if (!scroller) return;
      const step = edgeScrollStep(x, scroller.getBoundingClientRect());
      const before = scroller.scrollLeft;
      if (step) scroller.scrollLeft += step;
      if (scroller.scrollLeft === before) return;
      place();
      frame = requestAnimationFrame(edgeScroll);
    };
    const move = (ev: PointerEvent) => {
      if (!dragging && !dragBegins(ev.clientX - startX)) return;
      if (!dragging) body.userSelect = "none";
      dragging = true;
      x = ev.clientX;
      place();
      if (!frame) frame = requestAnimationFrame(edgeScroll);
    };
    const end = (ev: Event) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      cancelAnimationFrame(frame);
      cleanup.current = null;
      setState(null);
      if (!dragging) return;
      body.userSelect = savedSelect;
      clicks.current.dragEnded(performance.now());
      if (ev.type !== "pointerup") return;
      const from = rects().findIndex((r) => r.id === id);
      if (from >= 0 && movesTab(from, gap)) onDrop(id, from, gap);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    cleanup.current = () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      body.userSelect = savedSelect;
    };
  };

  // Wraps a click handler so the click ending a drag does nothing.
  const onClick = (run: () => void) => () => {
    if (!clicks.current.swallows(performance.now())) run();
  };

  return { strip, state, onPointerDown, onClick };
}
