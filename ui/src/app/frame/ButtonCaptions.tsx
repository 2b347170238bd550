// Captions for buttons in place of native tooltips: shown 180 ms after the pointer rests on
// a button (or the keyboard focuses one), hidden on leave (of the button or the page), press,
// blur, scroll or Escape.
import { useEffect, useRef, useState } from "react";

import { CAPTION_DELAY_MS, captionAllowed, captionText, placeCaption } from "./rules";

const BUTTONS = "button,[role='button']";

interface Shown {
  text: string;
  left: number;
  top: number;
  side: "below" | "above";
  arrow: number;
  ready: boolean;
}

// The element as captions read it: its visible text leaves out what is hidden from assistive
// technology (avatar letters, arrow glyphs), so a caption says only the button's words.
function spokenView(el: HTMLElement) {
  return {
    getAttribute: (name: string) => el.getAttribute(name),
    hasAttribute: (name: string) => el.hasAttribute(name),
    closest: (selector: string) => el.closest(selector),
    get textContent() {
      if (!el.querySelector("[aria-hidden='true'],[aria-hidden='']")) return el.textContent;
      const copy = el.cloneNode(true) as HTMLElement;
      copy.querySelectorAll("[aria-hidden='true'],[aria-hidden='']").forEach((n) => n.remove());
      return copy.textContent;
    },
  };
}

export function ButtonCaptions() {
  const [shown, setShown] = useState<Shown | null>(null);
  const target = useRef<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const restoreTitle = (el: HTMLElement) => {
      const kept = el.getAttribute("data-tv-native-title");
      if (kept !== null) {
        el.setAttribute("title", kept);
        el.removeAttribute("data-tv-native-title");
      }
    };
    const hide = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (target.current) restoreTitle(target.current);
      target.current = null;
      setShown(null);
    };
    const start = (el: HTMLElement) => {
      if (target.current === el) return;
      hide();
      if (!captionAllowed(el)) return;
      const text = captionText(spokenView(el));
      if (!text) return;
      target.current = el;
      const title = el.getAttribute("title");
      if (title !== null) {
        el.setAttribute("data-tv-native-title", title);
        el.removeAttribute("title");
      }
      timer.current = setTimeout(() => {
        const r = el.getBoundingClientRect();
        setShown({ text, left: r.left, top: r.bottom + 8, side: "below", arrow: 10, ready: false });
      }, CAPTION_DELAY_MS);
    };
    const buttonOf = (e: Event) => (e.target as Element | null)?.closest?.(BUTTONS) as HTMLElement | null;
    const over = (e: PointerEvent) => {
      if (e.pointerType === "touch") return;
      const el = buttonOf(e);
      if (el) start(el);
      else if (target.current) hide();
    };
    // Leaving the page fires no pointerover anywhere: without this the caption stays drawn.
    const out = (e: PointerEvent) => {
      if (!e.relatedTarget && target.current) hide();
    };
    const focus = (e: FocusEvent) => {
      const el = buttonOf(e);
      if (el && el.matches(":focus-visible")) start(el);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && hide();
    const ears: Array<[EventTarget, string, EventListener]> = [
      [document, "pointerover", over as EventListener],
      [document, "pointerout", out as EventListener],
      [document, "pointerdown", hide],
      [document, "focusin", focus as EventListener],
      [document, "focusout", hide],
      [document, "keydown", key as EventListener],
      [window, "scroll", hide],
    ];
    for (const [target, name, fn] of ears) target.addEventListener(name, fn, true);
    return () => {
      hide();
      for (const [target, name, fn] of ears) target.removeEventListener(name, fn, true);
    };
  }, []);

  // Placed once its own size is known.
  useEffect(() => {
    if (!shown || shown.ready || !box.current || !target.current) return;
    const r = target.current.getBoundingClientRect();
    const size = box.current.getBoundingClientRect();
    const place = placeCaption({ left: r.left, top: r.top, width: r.width, height: r.height }, size, { width: window.innerWidth, height: window.innerHeight });
    setShown({ ...shown, ...place, ready: true });
  }, [shown]);

  if (!shown) return null;
  return (
    <div
      ref={box}
      className={`button-caption ${shown.side}`}
      role="tooltip"
      style={{ left: shown.left, top: shown.top, visibility: shown.ready ? "visible" : "hidden", ["--caption-arrow" as string]: `${shown.arrow}px` }}
    >
      {shown.text}
    </div>
  );
}
