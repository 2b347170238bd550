// When the frame's shortcuts step aside: each veto leaves the key to the focused element.
const SWAPS = new Set(["pane.swapLeft", "pane.swapRight", "pane.swapUp", "pane.swapDown"]);
const EDITOR_ONLY = new Set(["editor.undo", "editor.redo", "editor.aiComplete", "editor.codeComplete"]);
const BLOCKS_ONLY = new Set(["terminal.toggleInput", "blocks.prev", "blocks.next"]);

// `paneCount` is null when the active tab is not a terminal tab.
export function isPaneSwapDisabled(id: string, paneCount: number | null): boolean {
  return SWAPS.has(id) && (paneCount === null || paneCount < 2);
}

export interface VetoView {
  activeKind: string | null;
  paneCount: number | null;
  blockTerminal: boolean;
  // The event's target (else the focused element) lies inside a terminal view.
  inTerminal: boolean;
  terminalSelectionEmpty: boolean;
  settingsOpen: boolean;
}

export function frameVeto(id: string, event: { shiftKey: boolean }, view: VetoView): boolean {
  if (SWAPS.has(id)) return isPaneSwapDisabled(id, view.paneCount);
  if (EDITOR_ONLY.has(id)) return view.activeKind !== "editor";
  if (BLOCKS_ONLY.has(id)) return !view.blockTerminal;
  switch (id) {
    case "ai.askSelection":
      return view.inTerminal && view.terminalSelectionEmpty;
    case "terminal.clear":
      return !view.inTerminal;
    case "sidebar.toggle":
      return view.inTerminal && !event.shiftKey;
    // The settings window has its own find.
    case "search.focus":
      return view.settingsOpen;
    default:
      return false;
  }
}

// The tab a digit selects: the n-th of the active space, or none.
export function tabAtDigit<T>(tabsOfSpace: readonly T[], key: string): T | null {
  const n = Number(key);
  return Number.isInteger(n) && n >= 1 && n <= 9 ? (tabsOfSpace[n - 1] ?? null) : null;
}
