// A horizontal strip of tabs that scrolls instead of letting tabs fall off its edge: a wheel
// turn scrolls it sideways, its thin scroll bar can be dragged, and the active tab (the one
// marked aria-selected) is brought into view whenever the active tab or the count changes.
import { useLayoutEffect, useRef, type WheelEvent } from "react";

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
  return { strip, onWheel: onStripWheel };
}
