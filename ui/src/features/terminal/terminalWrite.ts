// Everything the page writes into a terminal on its own (commands, "Run", "Insert", dropped
// paths) is built here, so no writer can smuggle control bytes into a shell. The user's own
// keystrokes and the interrupt (ETX) do not come through here.

import { shellQuote } from "../../platform/strings";

export type TerminalWrite = { ok: true; data: string } | { ok: false; reason: string };

export const PASTE_START = "\x1b[200~";
export const PASTE_END = "\x1b[201~";

// C0 controls and DEL, other than TAB and LF. ESC is one of them: a text cannot end a
// bracketed paste early or start a sequence of its own.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\x00-\x08\x0b-\x1f\x7f]/g;
// eslint-disable-next-line no-control-regex
const ANY_C0 = /[\x00-\x1f\x7f]/;

export function stripControls(text: string): string {
  return text.replace(CONTROLS, "");
}

export const MULTILINE_PASTE_REFUSED = "This terminal's shell does not accept pasted lines safely (bracketed paste is off); nothing was written.";
export const CONTROL_IN_PATH_REFUSED = "A dropped path holds a control character; nothing was written.";

// A command to run: the cleaned text and CR. Several lines go inside bracketed paste when the
// shell has it on, so they reach the line editor as one entry; without it each line runs as
// it would when typed.
export function commandWrite(text: string, bracketedPaste: boolean): TerminalWrite {
  const clean = stripControls(text);
  if (clean.includes("\n") && bracketedPaste) return { ok: true, data: `${PASTE_START}${clean}${PASTE_END}\r` };
  return { ok: true, data: `${clean}\r` };
}

// Text put on the command line without running it: never a CR. Several lines need bracketed
// paste (else the first LF would run the first line), and are refused without it.
export function pasteWrite(text: string, bracketedPaste: boolean): TerminalWrite {
  const clean = stripControls(text);
  if (!clean.includes("\n")) return { ok: true, data: clean };
  if (!bracketedPaste) return { ok: false, reason: MULTILINE_PASTE_REFUSED };
  return { ok: true, data: `${PASTE_START}${clean}${PASTE_END}` };
}

// Text handed to a program that reads bracketed paste (a coding agent's prompt box), always
// wrapped: without control bytes it cannot end the paste early and type the rest as keys.
export function wrappedPasteWrite(text: string): TerminalWrite {
  return { ok: true, data: `${PASTE_START}${stripControls(text)}${PASTE_END}` };
}

export { shellQuote };

// Dropped files: each path quoted, separated and followed by a space. A path holding a
// control character refuses the whole drop.
export function droppedPathsWrite(paths: readonly string[]): TerminalWrite {
  if (paths.some((p) => ANY_C0.test(p))) return { ok: false, reason: CONTROL_IN_PATH_REFUSED };
  if (paths.length === 0) return { ok: true, data: "" };
  return { ok: true, data: `${paths.map(shellQuote).join(" ")} ` };
}

// Follows ESC [ ? 2004 h / l in a terminal's output, so a pane knows whether its shell wants
// bracketed paste even while it has no view. Sequences split across chunks are found too.
export class BracketedPasteTracker {
  enabled = false;
  #carry = "";

  feed(chunk: Uint8Array): void {
    if (this.#carry === "" && chunk.indexOf(0x1b) < 0) return;
    let text = this.#carry;
    for (let i = 0; i < chunk.length; i++) text += String.fromCharCode(chunk[i]);
    // eslint-disable-next-line no-control-regex -- the mode report is an escape sequence: it starts with ESC
    const pattern = /\x1b\[\?((?:\d+;)*)2004((?:;\d+)*)([hl])/g;
    for (let m = pattern.exec(text); m; m = pattern.exec(text)) this.enabled = m[3] === "h";
    // Keep a possible start of a sequence for the next chunk.
    const lastEsc = text.lastIndexOf("\x1b");
    this.#carry = lastEsc >= 0 && text.length - lastEsc < 24 && !/[hl]/.test(text.slice(lastEsc + 2)) ? text.slice(lastEsc) : "";
  }
}
