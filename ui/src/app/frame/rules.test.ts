import { describe, expect, test } from "vitest";

import type { PaneNode } from "../../workspace/panes/paneTree";
import type { Tab } from "../../workspace/tabs/types";
import {
  appliedZoom,
  busyTerminalsText,
  canGoBack,
  canGoForward,
  captionAllowed,
  captionText,
  cdLine,
  clampMenu,
  emptyHistory,
  paneExitAction,
  placeCaption,
  quitText,
  recordVisit,
  stepHistory,
  steppedZoom,
  underPath,
  unsavedText,
  windowTitle,
  type CaptionSource,
} from "./rules";

const leaf = (id: number, cwd?: string): PaneNode => (cwd ? { kind: "leaf", id, cwd } : { kind: "leaf", id });
const split = (...children: PaneNode[]): PaneNode => ({ kind: "split", id: 900 + children.length, dir: "row", children }) as PaneNode;
const chat = (id: number, spaceId = "default"): Tab => ({ id, kind: "agentic", spaceId, title: "Ask Torvanel", sourceTabId: null });
const term = (id: number, paneTree: PaneNode, o: Partial<Tab> = {}): Tab =>
  ({ id, kind: "terminal", spaceId: "default", title: "shell", paneTree, activeLeafId: (paneTree as { id: number }).id, ...o }) as Tab;
const editor = (id: number, title: string): Tab => ({ id, kind: "editor", spaceId: "default", title, path: `/p/${title}`, dirty: false, preview: false });

describe("zoom", () => {
  test.each([
    [1.95, 1, 2],
    [2, 1, 2],
    [0.55, -1, 0.5],
    [0.5, -1, 0.5],
    [1.05, 1, 1.15],
    [1.05, -1, 0.95],
    [0.7000000001, 1, 0.8],
    ["x", 1, 1.15],
  ])("%s stepped %s → %s", (from, dir, to) => {
    expect(steppedZoom(from, dir as 1 | -1)).toBe(to);
  });

  test.each([
    [3, 2],
    [0.1, 0.5],
    [1.234, 1.23],
    [NaN, 1.05],
    [undefined, 1.05],
  ])("applied %s → %s", (level, applied) => expect(appliedZoom(level)).toBe(applied));
});

describe("window title", () => {
  const t = editor(3, "main.ts");
  test.each([
    ["root and tab", "/home/u/proj", t, "proj — main.ts"],
    ["only the root", "/home/u/proj/", null, "proj"],
    ["only the tab", null, t, "main.ts"],
    ["equal parts once", "/x/main.ts", t, "main.ts"],
    ["neither", null, null, "Torvanel"],
    [
      "a terminal names its active pane's folder",
      "/home/u/proj",
      term(4, split(leaf(5, "/a/left"), leaf(6, "/a/right")), { activeLeafId: 6 } as Partial<Tab>),
      "proj — right",
    ],
    ["a terminal without a folder keeps its title", null, term(4, leaf(5)), "shell"],
    ["a name that would reorder shows its override escaped", "/home/u/proj", editor(7, "evil\u202Etxt.exe"), "proj — evil<U+202E>txt.exe"],
  ])("%s", (_n, root, tab, expected) => expect(windowTitle(root, tab as Tab | null)).toBe(expected));
});

describe("navigation history", () => {
  test("visits cut the forward part and skip repeats; back onto a closed tab moves the index only", () => {
    let h = emptyHistory();
    for (const id of [1, 2, 2, 3]) h = recordVisit(h, id);
    expect(h).toEqual({ ids: [1, 2, 3], index: 2 });
    const open = new Set([1, 3]);
    let step = stepHistory(h, -1, (id) => open.has(id));
    expect(step).toEqual({ history: { ids: [1, 2, 3], index: 1 }, activate: null });
    step = stepHistory(step.history, -1, (id) => open.has(id));
    expect(step).toEqual({ history: { ids: [1, 2, 3], index: 0 }, activate: 1 });
    expect(canGoBack(step.history)).toBe(false);
    expect(stepHistory(step.history, -1, () => true).activate).toBeNull();
    // A new visit from the middle drops what lay ahead.
    h = recordVisit(stepHistory(h, -1, () => true).history, 9);
    expect(h).toEqual({ ids: [1, 2, 9], index: 2 });
    expect(canGoForward(h)).toBe(false);
    expect(canGoForward(emptyHistory())).toBe(false);
  });
});

describe("pane exit", () => {
  test.each([
    ["the only pane of the only tab closes the window", [term(2, leaf(5))], 5, "close-window"],
    ["one of two panes closes only itself", [term(2, split(leaf(5), leaf(6)))], 6, "close-pane"],
    ["the last terminal pane beside the chat tab closes its tab, not the window", [chat(1), term(2, leaf(5))], 5, "close-pane"],
    ["a chat tab in another space counts too", [term(2, leaf(5)), chat(7, "other")], 5, "close-pane"],
    ["an unknown pane does nothing", [term(2, leaf(5))], 99, null],
  ])("%s", (_n, tabs, leafId, action) => expect(paneExitAction(tabs as Tab[], leafId)).toBe(action));
});

describe("close-guard texts", () => {
  test.each([
    [["a.ts"], false, '"a.ts" has unsaved changes. Close anyway?'],
    [[undefined], false, "This file has unsaved changes. Close anyway?"],
    [["a", "b", "c"], false, "3 files have unsaved changes. Close all anyway?"],
    [["a.ts"], true, '"a.ts" has unsaved changes. The file has been deleted. Close anyway?'],
    [[""], true, "This file has unsaved changes. The file has been deleted. Close anyway?"],
    [["a", "b"], true, "2 files have unsaved changes. They have been deleted. Close all anyway?"],
  ])("unsaved %j deleted=%s", (titles, deleted, text) => expect(unsavedText(titles, deleted)).toBe(text));

  test.each([
    [1, false, "1 file has unsaved changes. Quitting will discard them."],
    [2, true, "A process is still running and 2 files have unsaved changes. Quitting will terminate it and discard the changes."],
    [1, true, "A process is still running and 1 file has unsaved changes. Quitting will terminate it and discard the changes."],
    [0, true, "A process is still running in a terminal. Quitting will terminate it."],
    [3, false, "3 files have unsaved changes. Quitting will discard them."],
    [0, false, null],
  ])("quit with %s dirty editors, busy=%s", (dirty, busy, text) => expect(quitText(dirty, busy)).toBe(text));

  test("busy terminals", () => {
    expect(busyTerminalsText(1)).toBe("A process is running. Closing this tab will terminate it.");
    expect(busyTerminalsText(3)).toBe("Processes are running in 3 terminals. Closing them will terminate the processes.");
  });

  test.each([
    ["/p/a", "/p/a", true],
    ["/p/a/b.ts", "/p/a/", true],
    ["/p/ab", "/p/a", false],
  ])("%s under %s: %s", (tab, path, under) => expect(underPath(tab, path)).toBe(under));
});

function el(attrs: Record<string, string>, text = "", insideTooltip = false): CaptionSource {
  return {
    getAttribute: (n) => attrs[n] ?? null,
    hasAttribute: (n) => n in attrs,
    closest: () => (insideTooltip || attrs["data-slot"] === "tooltip-trigger" ? {} : null),
    textContent: text,
  };
}

describe("captions", () => {
  test.each([
    [{ "data-caption": "  Open\n  file ", title: "t" }, "", "Open file"],
    [{ title: "Close", "aria-label": "x" }, "", "Close"],
    [{ "data-tv-native-title": "Moved", "aria-label": "x" }, "", "Moved"],
    [{ "aria-label": "Minimize" }, "–", "Minimize"],
    [{}, "  New   tab ", "New tab"],
    [{}, "x".repeat(64), "x".repeat(64)],
    [{}, "x".repeat(65), null],
    [{}, "   ", null],
  ])("%j with text %j → %j", (attrs, text, caption) => expect(captionText(el(attrs, text))).toBe(caption));

  test.each([
    [{}, false, true],
    [{ disabled: "" }, false, false],
    [{ "aria-disabled": "true" }, false, false],
    [{ "data-no-caption": "" }, false, false],
    [{ "aria-expanded": "true" }, false, false],
    [{ "data-state": "open" }, false, false],
    [{}, true, false],
  ])("%j inside a tooltip trigger=%s allowed=%s", (attrs, inside, allowed) => expect(captionAllowed(el(attrs, "", inside))).toBe(allowed));

  test("placed below when it fits, else above; clamped 8 px from the edges; arrow 10 px from the ends", () => {
    const viewport = { width: 800, height: 600 };
    expect(placeCaption({ left: 100, top: 10, width: 40, height: 20 }, { width: 60, height: 24 }, viewport)).toEqual({
      left: 90,
      top: 38,
      side: "below",
      arrow: 30,
    });
    expect(placeCaption({ left: 100, top: 560, width: 40, height: 20 }, { width: 60, height: 24 }, viewport).side).toBe("above");
    expect(placeCaption({ left: 100, top: 560, width: 40, height: 20 }, { width: 60, height: 24 }, viewport).top).toBe(528);
    const edge = placeCaption({ left: 0, top: 10, width: 10, height: 20 }, { width: 100, height: 24 }, viewport);
    expect(edge.left).toBe(8);
    expect(edge.arrow).toBe(10);
    expect(placeCaption({ left: 790, top: 10, width: 10, height: 20 }, { width: 100, height: 24 }, viewport).left).toBe(692);
  });
});

test.each([
  [10, 10, 10, 10],
  [790, 590, 560, 440],
  [-5, 700, 0, 440],
])("the menu at %s,%s opens at %s,%s in 800 × 600", (x, y, ex, ey) => expect(clampMenu(x, y, { width: 800, height: 600 })).toEqual({ x: ex, y: ey }));

test.each([
  ["/home/u/my proj", "cd '/home/u/my proj'"],
  ["/x/it's", "cd '/x/it'\\''s'"],
  ["/x/a\nb", null],
  ["/x/\x1b[31m", null],
  ["", null],
])("cd line for %j", (folder, line) => expect(cdLine(folder)).toBe(line));
