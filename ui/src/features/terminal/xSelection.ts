// The X selection in a terminal view, as in every X terminal: what is selected in the view
// becomes the display's PRIMARY selection, and a middle click pastes PRIMARY (not the
// clipboard, which is what the web view's own middle-click paste would give). A program that
// asked for mouse reports gets the middle button instead, unless Shift is held.
import type { IDisposable, Terminal } from "@xterm/xterm";

import { isDesktopHost } from "../../platform/host";
import { readPrimary, writePrimary } from "../../platform/host/plugins/clipboard";

const OFFER_DELAY_MS = 120;
const MIDDLE = 1;
const HOLD_MS = 1500;

export function installXSelection(term: Terminal, paste: (text: string) => void): IDisposable {
  const element = term.element;
  if (!element || !isDesktopHost()) return { dispose() {} };
  const ours = (e: MouseEvent) => e.button === MIDDLE && (term.modes.mouseTrackingMode === "none" || e.shiftKey);
  // Pasted on the press, as VTE does. What follows the press is held back: the web view pastes
  // the clipboard on the release (a release some drivers report with another button).
  let pressedAt = -Infinity;
  const held = () => performance.now() - pressedAt < HOLD_MS;
  const press = (e: MouseEvent) => {
    if (!ours(e)) return;
    e.preventDefault();
    e.stopPropagation();
    pressedAt = performance.now();
    readPrimary()
      .then((text) => {
        if (text) paste(text);
      })
      .catch((error) => console.warn("[torvanel] reading the X selection failed:", error));
  };
  const after = (e: Event) => {
    if (!held()) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.type !== "paste") pressedAt = -Infinity;
  };
  element.addEventListener("mousedown", press, true);
  element.addEventListener("mouseup", after, true);
  element.addEventListener("auxclick", after, true);
  element.addEventListener("paste", after, true);

  let timer: ReturnType<typeof setTimeout> | null = null;
  const selection = term.onSelectionChange(() => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const text = term.getSelection();
      if (text) writePrimary(text).catch(() => {});
    }, OFFER_DELAY_MS);
  });
  return {
    dispose() {
      element.removeEventListener("mousedown", press, true);
      element.removeEventListener("mouseup", after, true);
      element.removeEventListener("auxclick", after, true);
      element.removeEventListener("paste", after, true);
      selection.dispose();
      if (timer) clearTimeout(timer);
    },
  };
}
