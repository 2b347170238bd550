// The X selection in a terminal view, as in every X terminal: what is selected in the view
// becomes the display's PRIMARY selection, and a middle click pastes PRIMARY (not the
// clipboard, which is what the web view's own middle-click paste would give). A program that
// asked for mouse reports gets the middle button instead, unless Shift is held.
import type { IDisposable, Terminal } from "@xterm/xterm";

import { isDesktopHost } from "../../platform/host";
import { readPrimary, writePrimary } from "../../platform/host/plugins/clipboard";

const OFFER_DELAY_MS = 120;
const MIDDLE = 1;

export function installXSelection(term: Terminal, paste: (text: string) => void): IDisposable {
  const element = term.element;
  if (!element || !isDesktopHost()) return { dispose() {} };
  const ours = (e: MouseEvent) => e.button === MIDDLE && (term.modes.mouseTrackingMode === "none" || e.shiftKey);
  // The press and the release are both held back: the web view pastes on the release.
  const hold = (e: MouseEvent) => {
    if (!ours(e)) return;
    e.preventDefault();
    e.stopPropagation();
  };
  const release = (e: MouseEvent) => {
    if (!ours(e)) return;
    hold(e);
    readPrimary()
      .then((text) => {
        if (text) paste(text);
      })
      .catch((error) => console.warn("[torvanel] reading the X selection failed:", error));
  };
  element.addEventListener("mousedown", hold, true);
  element.addEventListener("mouseup", release, true);
  element.addEventListener("auxclick", hold, true);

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
      element.removeEventListener("mousedown", hold, true);
      element.removeEventListener("mouseup", release, true);
      element.removeEventListener("auxclick", hold, true);
      selection.dispose();
      if (timer) clearTimeout(timer);
    },
  };
}
