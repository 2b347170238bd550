// A horizontal strip of tabs that scrolls instead of letting tabs fall off its edge: a wheel
// turn (or a touch-pad's sideways swipe) scrolls it, its thin scroll bar can be dragged, a
// press-and-drag on its empty part pans it, and the active tab (the one marked aria-selected)
// is brought into view whenever the active tab or the count changes.
import { useLayoutEffect, useRef, type PointerEvent as ReactPointerEvent, type WheelEvent } from "react";

import "./scrollStrip.css";

const MARGIN = 8;

// How far the strip must scroll so the tab is wholly in view, with a small margin; 0 when it is.
export function scrollToShow(strip: { left: number; right: number }, tab: { left: number; right: number }): number {
  if (tab.right - tab.left > strip.right - strip.left - 2 * MARGIN) return tab.left - (strip.left + MARGIN);
  if (tab.left < strip.left + MARGIN) return tab.left - (strip.left + MARGIN);
  if (tab.right > strip.right - MARGIN) return tab.right - (strip.right - MARGIN);
  return 0;
}

export function onStripWheel(e: WheelEvent<HTMLElement>): void {
  const el = e.currentTarget;
  if (el.scrollWidth <= el.clientWidth) return;
  const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  el.scrollLeft += d;
}

export function keepActiveInView(box: HTMLElement | null): void {
  const tab = box?.querySelector<HTMLElement>('[aria-selected="true"]');
  if (!box || !tab) return;
  const d = scrollToShow(box.getBoundingClientRect(), tab.getBoundingClientRect());
  if (d) box.scrollLeft += d;
}

export function useScrollStrip<T extends HTMLElement = HTMLDivElement>(activeKey: unknown, count: number) {
  const strip = useRef<T>(null);
  useLayoutEffect(() => keepActiveInView(strip.current), [activeKey, count]);
  return { strip, onWheel: onStripWheel, onPointerDown: onStripPanStart };
}

// Within this distance of a strip's edge (or past it) a tab being dragged scrolls the strip
// towards that edge, faster the closer the pointer is, up to EDGE_SPEED pixels a frame.
export const EDGE_ZONE = 36;
export const EDGE_SPEED = 14;

export function edgeScrollStep(x: number, strip: { left: number; right: number }): number {
  const into = (depth: number) => Math.ceil((Math.min(depth, EDGE_ZONE) / EDGE_ZONE) * EDGE_SPEED);
  if (x < strip.left + EDGE_ZONE) return -into(strip.left + EDGE_ZONE - x);
  if (x > strip.right - EDGE_ZONE) return into(x - (strip.right - EDGE_ZONE));
  return 0;
}

// The element that scrolls the strip sideways: the strip itself or its nearest ancestor whose
// content overflows it horizontally.
export function horizontalScroller(el: HTMLElement | null): HTMLElement | null {
  for (let n = el; n; n = n.parentElement) {
    const x = getComputedStyle(n).overflowX;
    if ((x === "auto" || x === "scroll") && n.scrollWidth > n.clientWidth) return n;
  }
  return null;
}

// A press on the strip's empty part (not on a tab or a button) followed by a sideways drag pans
// the strip, as a hand would; a press that does not move does nothing.
export function onStripPanStart(e: ReactPointerEvent<HTMLElement>): void {
  if (e.button !== 0 || (e.target as HTMLElement).closest("[role=tab],button,input,[data-reorder-id]")) return;
  const scroller = horizontalScroller(e.currentTarget);
  if (!scroller) return;
  const startX = e.clientX;
  const startLeft = scroller.scrollLeft;
  const move = (ev: PointerEvent) => {
    scroller.scrollLeft = startLeft - (ev.clientX - startX);
  };
  const end = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", end);
    window.removeEventListener("pointercancel", end);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", end);
  window.addEventListener("pointercancel", end);
}

// Marks a strip (given the class tv-scroll-strip) with data-more-before / data-more-after while
// tabs lie out of view at that end, so its edge fades there. A ref callback; it follows scrolls,
// resizes and tabs coming and going.
export function markHiddenEnds(el: HTMLElement | null): (() => void) | undefined {
  if (!el) return;
  const update = () => {
    el.toggleAttribute("data-more-before", el.scrollLeft > 1);
    el.toggleAttribute("data-more-after", el.scrollLeft + el.clientWidth < el.scrollWidth - 1);
  };
  update();
  el.addEventListener("scroll", update, { passive: true });
  const resized = new ResizeObserver(update);
  resized.observe(el);
  const changed = new MutationObserver(update);
  changed.observe(el, { childList: true, subtree: true });
  return () => {
    el.removeEventListener("scroll", update);
    resized.disconnect();
    changed.disconnect();
  };
}
