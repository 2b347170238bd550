// A popover, menu or panel drawn above everything else of the page: it mounts into the app's
// root (outside the frame's panes and their stacking), takes its height from the kit's one
// order of overlay layers, closes on Escape and on a press outside, and gives the keyboard
// focus back to where it was when it opened. Layers opened from inside a layer (a row's menu
// inside a popover) count as part of it: a press in them does not close the one below, and
// Escape closes the topmost only.
import { clsx } from "clsx";
import { useEffect, useLayoutEffect, useRef, type ComponentProps, type RefObject } from "react";
import { createPortal } from "react-dom";

import { rootContainer } from "./primitives";
import { zoomAbove } from "./zoom";
import "./layers.css";

export type LayerKind = "popover" | "menu";

const open: HTMLElement[] = [];

// A modal dialog opened from inside a layer (a confirmation) sits above it: its presses and its
// Escape are its own.
const MODAL = "[role='alertdialog'],[aria-modal='true'],[data-slot='alert-dialog-overlay'],[data-slot='dialog-overlay']";
const inModal = (node: Node) => !!(node instanceof Element ? node : node.parentElement)?.closest(MODAL);

const FOCUSABLE = "button:not([disabled]),[href],input:not([disabled]),select,textarea,[tabindex]:not([tabindex='-1'])";

// Where a menu opened from a button starts: under it, its right edges aligned where it fits
// (the layer keeps itself inside the window).
export function menuBelow(trigger: HTMLElement | null, width = 220): { x: number; y: number } {
  if (!trigger) return { x: 0, y: 0 };
  const r = trigger.getBoundingClientRect();
  // Inside the page's CSS zoom the box is in the zoomed content's units; the layer is not zoomed.
  const zoom = zoomAbove(trigger);
  return { x: Math.max(4, r.right * zoom - width), y: r.bottom * zoom + 4 };
}

export function FloatingLayer({
  kind = "popover",
  onDismiss,
  at,
  ignore,
  className,
  children,
  ...props
}: ComponentProps<"div"> & {
  kind?: LayerKind;
  onDismiss(): void;
  // The viewport position of the layer's top-left corner.
  at: { x: number; y: number };
  // The layer's own trigger: presses on it are left to it, and the focus goes back to it.
  ignore?: RefObject<HTMLElement | null>;
}) {
  const box = useRef<HTMLDivElement>(null);
  const dismiss = useRef(onDismiss);
  useLayoutEffect(() => {
    dismiss.current = onDismiss;
  });

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const previous = document.activeElement as HTMLElement | null;
    const trigger = ignore?.current ?? null;
    open.push(el);
    (el.querySelector<HTMLElement>("[data-autofocus]") ?? el.querySelector<HTMLElement>(FOCUSABLE) ?? el).focus({ preventScroll: true });
    const inside = (target: EventTarget | null) => {
      const node = target as Node | null;
      if (!node) return false;
      if (ignore?.current?.contains(node) || inModal(node)) return true;
      // Itself, or a layer opened after it.
      return open.slice(open.indexOf(el)).some((layer) => layer.contains(node));
    };
    const press = (e: MouseEvent) => {
      if (!inside(e.target)) dismiss.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || open.at(-1) !== el) return;
      if ([...document.querySelectorAll(MODAL)].some((m) => !el.contains(m))) return;
      e.stopPropagation();
      e.preventDefault();
      dismiss.current();
    };
    // A mouse press also as its mouse event: a web view that still counts a button as held (a
    // context menu's release it never saw) sends a later press without its pointer event.
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("mousedown", press, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("mousedown", press, true);
      document.removeEventListener("keydown", key, true);
      open.splice(open.indexOf(el), 1);
      // Back to the trigger it opened from (a pressed button does not take the focus in every
      // web view), else to where the focus was; unless the user has put it somewhere else.
      const active = document.activeElement;
      const back = trigger?.isConnected ? trigger : previous;
      if (back?.isConnected && (!active || active === document.body || el.contains(active))) back.focus({ preventScroll: true });
    };
  }, [ignore]);

  // Kept inside the window once its size is known.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    el.style.left = `${Math.max(4, Math.min(at.x, window.innerWidth - r.width - 4))}px`;
    el.style.top = `${Math.max(4, Math.min(at.y, window.innerHeight - r.height - 4))}px`;
  }, [at.x, at.y]);

  const container = rootContainer() ?? (typeof document !== "undefined" ? document.body : null);
  if (!container) return null;
  return createPortal(
    <div ref={box} tabIndex={-1} data-layer={kind} className={clsx("tv-layer", `tv-layer-${kind}`, className)} style={{ left: at.x, top: at.y }} {...props}>
      {children}
    </div>,
    container,
  );
}
