// A program's clipboard write (OSC 52) from a terminal or a Blocks terminal. Unless the setting
// turns such writes off, the text goes to the clipboard in a microtask and a notice says so,
// with Undo. The clipboard is never read for a program (reads stay refused), so Undo puts back
// what an earlier program write of this window left there, or empties the clipboard.
import { toast } from "sonner";

import { usePreferencesStore } from "../../platform/settings/preferences";

export const CLIPBOARD_NOTICE = "A program in this terminal set the clipboard";

let lastProgramText: string | null = null;

const write = (text: string) => navigator.clipboard?.writeText(text).catch(() => {});

export function programClipboardWrite(text: string): void {
  if (!usePreferencesStore.getState().terminalClipboardWrites) return;
  queueMicrotask(() => {
    const before = lastProgramText ?? "";
    lastProgramText = text;
    void write(text);
    toast(CLIPBOARD_NOTICE, {
      id: "terminal-clipboard-write",
      action: {
        label: "Undo",
        onClick: () => {
          if (lastProgramText !== text) return;
          lastProgramText = before || null;
          void write(before);
        },
      },
    });
  });
}
