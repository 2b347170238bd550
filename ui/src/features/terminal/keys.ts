// Keys the engine answers before xterm.js sees them (Linux: no macOS translations apply).
export type KeyAction = { send: string } | { copy: true } | { paste: true } | null;

export interface KeyFacts {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

export function translateKey(e: KeyFacts, altScreen: boolean, mac = false): KeyAction {
  if (e.isComposing || e.keyCode === 229) return null;
  if (!altScreen) {
    if (mac) {
      if (e.metaKey && e.key === "ArrowLeft") return { send: "\x01" };
      if (e.metaKey && e.key === "ArrowRight") return { send: "\x05" };
      if (e.metaKey && e.key === "Backspace") return { send: "\x15" };
      if (e.altKey && e.key === "Backspace") return { send: "\x17" };
    }
    if (e.altKey && !e.ctrlKey && !e.metaKey && e.key === "ArrowLeft") return { send: "\x1bb" };
    if (e.altKey && !e.ctrlKey && !e.metaKey && e.key === "ArrowRight") return { send: "\x1bf" };
    if (!mac && e.ctrlKey && !e.altKey && e.key === "Backspace") return { send: "\x17" };
  }
  if (e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && e.key === "Enter") return { send: "\x1b\r" };
  if (!mac && e.ctrlKey && e.shiftKey && !e.altKey && (e.key === "C" || e.key === "c")) return { copy: true };
  if (!mac && e.ctrlKey && e.shiftKey && !e.altKey && (e.key === "V" || e.key === "v")) return { paste: true };
  return null;
}
