// The frame's pure rules: zoom steps, the window title, the navigation history, what a
// pane's exit closes, the close-guard wordings, caption texts and placement, the context
// menu's box and the "cd" line written into a terminal. No React, no host.
import { leafCwd, leafIds } from "../../workspace/panes/paneTree";
import { shellQuote } from "../../features/terminal/terminalWrite";
import { lastSegment, type Tab } from "../../workspace/tabs/types";
import { visibleName } from "../../platform/strings";

// ------------------------------------------------------------------ zoom

export const ZOOM = { min: 0.5, max: 2, step: 0.1, reset: 1.05 } as const;

const round2 = (value: number) => Math.round(value * 100) / 100;

// The level after one step (+1 in, -1 out): rounded to two decimals, kept within the limits.
export function steppedZoom(current: unknown, direction: 1 | -1): number {
  const base = typeof current === "number" && Number.isFinite(current) ? current : ZOOM.reset;
  return Math.min(ZOOM.max, Math.max(ZOOM.min, round2(base + direction * ZOOM.step)));
}

// The value written for `--app-zoom`: the setting when usable, else the reset value.
export function appliedZoom(level: unknown): number {
  if (typeof level !== "number" || !Number.isFinite(level)) return ZOOM.reset;
  return Math.min(ZOOM.max, Math.max(ZOOM.min, round2(level)));
}

// ------------------------------------------------------------------ window title

export const APP_NAME = "Torvanel";

// What the active tab adds to the title: a terminal tab names its active pane's folder.
export function tabTitlePart(tab: Tab | null | undefined): string {
  if (!tab) return "";
  if (tab.kind === "terminal") {
    const folder = lastSegment(leafCwd(tab.paneTree, tab.activeLeafId) ?? tab.cwd);
    return folder || tab.customTitle || tab.title;
  }
  return tab.title;
}

export function windowTitle(spaceRoot: string | null | undefined, tab: Tab | null | undefined): string {
  const root = lastSegment(spaceRoot);
  const part = tabTitlePart(tab);
  if (root && part && root !== part) return visibleName(`${root} — ${part}`);
  return visibleName(root || part || APP_NAME);
}

// ------------------------------------------------------------------ navigation history

export interface NavHistory {
  ids: number[];
  index: number;
}

export const emptyHistory = (): NavHistory => ({ ids: [], index: -1 });

// A change of the active tab that was not a step back or forward.
export function recordVisit(history: NavHistory, id: number): NavHistory {
  const kept = history.ids.slice(0, history.index + 1);
  if (kept.at(-1) !== id) kept.push(id);
  return { ids: kept, index: kept.length - 1 };
}

// One step back (-1) or forward (+1): the index moves; the tab there is activated only
// when it still exists.
export function stepHistory(history: NavHistory, delta: -1 | 1, exists: (id: number) => boolean): { history: NavHistory; activate: number | null } {
  const index = history.index + delta;
  if (index < 0 || index >= history.ids.length) return { history, activate: null };
  const id = history.ids[index];
  return { history: { ids: history.ids, index }, activate: exists(id) ? id : null };
}

export const canGoBack = (h: NavHistory) => h.index > 0;
export const canGoForward = (h: NavHistory) => h.index >= 0 && h.index < h.ids.length - 1;

// ------------------------------------------------------------------ pane exit

// What the exit of a pane's process closes. The space's chat tab counts as a tab, so the
// window goes only with the last pane of the window's only tab.
export function paneExitAction(tabs: readonly Tab[], leafId: number): "close-window" | "close-pane" | null {
  const tab = tabs.find((t) => t.kind === "terminal" && leafIds(t.paneTree).includes(leafId));
  if (!tab || tab.kind !== "terminal") return null;
  if (leafIds(tab.paneTree).length === 1 && tabs.length === 1) return "close-window";
  return "close-pane";
}

// ------------------------------------------------------------------ close guards

export const CLOSE_TEXTS = {
  unsavedTitle: "Unsaved Changes",
  terminalTitle: "Close Terminal?",
  terminalsTitle: "Close Terminals?",
  quitTitle: "Quit Torvanel?",
  oneProcess: "A process is running. Closing this tab will terminate it.",
} as const;

export function unsavedText(titles: readonly (string | undefined)[], deleted = false): string {
  if (titles.length === 1) {
    const title = titles[0];
    const who = title ? `"${title}"` : "This file";
    return deleted ? `${who} has unsaved changes. The file has been deleted. Close anyway?` : `${who} has unsaved changes. Close anyway?`;
  }
  return deleted
    ? `${titles.length} files have unsaved changes. They have been deleted. Close all anyway?`
    : `${titles.length} files have unsaved changes. Close all anyway?`;
}

export function busyTerminalsText(count: number): string {
  return count === 1 ? CLOSE_TEXTS.oneProcess : `Processes are running in ${count} terminals. Closing them will terminate the processes.`;
}

// The "Quit Torvanel?" text, or null when nothing needs asking.
export function quitText(dirtyEditors: number, busyTerminal: boolean): string | null {
  const files = dirtyEditors === 1 ? "1 file has unsaved changes" : `${dirtyEditors} files have unsaved changes`;
  if (dirtyEditors > 0 && busyTerminal) return `A process is still running and ${files}. Quitting will terminate it and discard the changes.`;
  if (dirtyEditors > 0) return `${files.charAt(0).toUpperCase()}${files.slice(1)}. Quitting will discard them.`;
  if (busyTerminal) return "A process is still running in a terminal. Quitting will terminate it.";
  return null;
}

// Editor tabs on `path` or below it.
export function underPath(tabPath: string, path: string): boolean {
  const base = path.replace(/\/+$/, "");
  return tabPath === base || tabPath.startsWith(`${base}/`);
}

// ------------------------------------------------------------------ captions

export const CAPTION_DELAY_MS = 180;
export const CAPTION_TEXT_MAX = 64;
export const CAPTION_GAP = 8;
export const CAPTION_MARGIN = 8;
export const CAPTION_ARROW_INSET = 10;

const collapse = (text: string | null | undefined) => (text ?? "").replace(/\s+/g, " ").trim();

export interface CaptionSource {
  getAttribute(name: string): string | null;
  hasAttribute(name: string): boolean;
  closest(selector: string): unknown;
  textContent: string | null;
}

// No caption for disabled, opted-out, tooltip-owning, expanded or open elements.
export function captionAllowed(el: CaptionSource): boolean {
  if (el.hasAttribute("disabled") || el.getAttribute("aria-disabled") === "true") return false;
  if (el.hasAttribute("data-no-caption")) return false;
  if (el.closest('[data-slot="tooltip-trigger"]')) return false;
  if (el.getAttribute("aria-expanded") === "true" || el.getAttribute("data-state") === "open") return false;
  return true;
}

export function captionText(el: CaptionSource): string | null {
  for (const name of ["data-caption", "data-tooltip", "data-tv-native-title", "title", "aria-label"]) {
    const text = collapse(el.getAttribute(name));
    if (text) return text;
  }
  const visible = collapse(el.textContent);
  return visible && visible.length <= CAPTION_TEXT_MAX ? visible : null;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Below the element when it fits above the bottom edge, else above; centred and kept 8 px
// inside the window; the arrow at least 10 px from the caption's ends.
export function placeCaption(target: Box, caption: { width: number; height: number }, viewport: { width: number; height: number }) {
  const below = target.top + target.height + CAPTION_GAP;
  const fitsBelow = below + caption.height <= viewport.height - CAPTION_MARGIN;
  const top = fitsBelow ? below : target.top - CAPTION_GAP - caption.height;
  const centre = target.left + target.width / 2;
  const maxLeft = Math.max(CAPTION_MARGIN, viewport.width - CAPTION_MARGIN - caption.width);
  const left = Math.min(maxLeft, Math.max(CAPTION_MARGIN, centre - caption.width / 2));
  const arrow = Math.min(Math.max(CAPTION_ARROW_INSET, centre - left), Math.max(CAPTION_ARROW_INSET, caption.width - CAPTION_ARROW_INSET));
  return { left, top, side: fitsBelow ? ("below" as const) : ("above" as const), arrow };
}

// ------------------------------------------------------------------ context menu

export const MENU_BOX = { width: 240, height: 160 } as const;

export function clampMenu(x: number, y: number, viewport: { width: number; height: number }) {
  return {
    x: Math.max(0, Math.min(x, viewport.width - MENU_BOX.width)),
    y: Math.max(0, Math.min(y, viewport.height - MENU_BOX.height)),
  };
}

// ------------------------------------------------------------------ terminal lines

// `cd '<folder>'` for the terminal-write helper's command form; null for a folder holding a
// control character (it could end the line early or start a sequence of its own).
// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f\x7f]/;
export function cdLine(folder: string): string | null {
  if (!folder || CONTROL.test(folder)) return null;
  return `cd ${shellQuote(folder)}`;
}

// The name of a space made from a folder.
export function folderSpaceName(folder: string): string {
  return lastSegment(folder) || "Space";
}
