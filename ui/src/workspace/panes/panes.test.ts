import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { createTabsModel, type TabsStore } from "../tabs/tabsModel";
import type { TerminalPort } from "../tabs/terminalPort";
import { agentInstanceLayout } from "./agentLayout";
import { installLayoutPersistence } from "./layoutPersistence";
import { equalGeometry, leafIds, removeLeaf, splitLeaf, swapInDirection, type PaneNode } from "./paneTree";
import { layoutText, readSavedLayout } from "./savedLayout";
import { normaliseSizes, paneIds, paneInDirection, resizeSplit, type WsNode } from "./workspaceLayout";

const port = (): TerminalPort => ({ dispose: vi.fn(), whenReady: async () => {}, submit: () => true, sleep: async () => {} });
const leaf = (id: number, cwd?: string): PaneNode => (cwd ? { kind: "leaf", id, cwd } : { kind: "leaf", id });
const row = (id: number, ...children: PaneNode[]): PaneNode => ({ kind: "split", id, dir: "row", children });
const shape = (n: PaneNode): unknown => (n.kind === "leaf" ? n.id : { [n.dir]: n.children.map(shape) });

describe("terminal pane trees", () => {
  test("splits: a same-direction split adds a column; a fourth split is refused; a block terminal never splits", () => {
    const tabs = createTabsModel({ terminal: port() });
    const id = tabs.getState().newTab("/w");
    const first = (tabs.getState().tabs.find((t) => t.id === id) as { activeLeafId: number }).activeLeafId;
    const second = tabs.getState().splitActivePane(id, "row")!;
    const third = tabs.getState().splitActivePane(id, "row")!;
    const tree = () => (tabs.getState().tabs.find((t) => t.id === id) as { paneTree: PaneNode }).paneTree;
    // Three equal columns, not a split inside a split.
    expect(shape(tree())).toEqual({ row: [first, second, third] });
    expect([...equalGeometry(tree()).values()].map((r) => r.w)).toEqual([1 / 3, 1 / 3, 1 / 3]);
    expect(tabs.getState().splitActivePane(id, "col")).not.toBeNull();
    expect(leafIds(tree())).toHaveLength(4);
    expect(tabs.getState().splitActivePane(id, "row")).toBeNull();
    expect(leafIds(tree())).toHaveLength(4);

    const blocks = tabs.getState().newBlockTab("/w");
    expect(tabs.getState().splitActivePane(blocks, "row")).toBeNull();
  });

  test.each([
    // [tree, active, direction, expected order after the swap]
    ["left from the leftmost wraps to the rightmost", row(1, leaf(2), leaf(3), leaf(4)), 2, "left", [4, 3, 2]],
    ["right from the rightmost wraps to the leftmost", row(1, leaf(2), leaf(3), leaf(4)), 4, "right", [4, 3, 2]],
    ["right from the middle takes the nearest", row(1, leaf(2), leaf(3), leaf(4)), 3, "right", [2, 4, 3]],
    ["up in a column wraps to the bottom", { kind: "split", id: 1, dir: "col", children: [leaf(2), leaf(3)] } as PaneNode, 2, "up", [3, 2]],
  ] as const)("swap: %s", (_name, tree, active, direction, order) => {
    const swapped = swapInDirection(tree, active, direction);
    expect(leafIds(swapped)).toEqual(order);
    // Each position keeps its rendering slot.
    const slots = (n: PaneNode): number[] => (n.kind === "leaf" ? [n.slotId ?? n.id] : n.children.flatMap(slots));
    expect(slots(swapped)).toEqual(leafIds(tree));
  });

  test("the page's panes of other tabs, drawn behind, are no swap partners", () => {
    // Leaf 2 on the left, 3 on the right; 9 belongs to a hidden tab drawn over the whole area.
    const rects = new Map([
      [2, { x: 0, y: 0, w: 100, h: 100 }],
      [3, { x: 100, y: 0, w: 100, h: 100 }],
      [9, { x: 0, y: 0, w: 200, h: 100 }],
    ]);
    expect(leafIds(swapInDirection(row(1, leaf(2), leaf(3)), 3, "left", rects))).toEqual([3, 2]);
  });

  test("a single pane does not swap, removing leaves collapses splits, and the last leaf gives null", () => {
    const one = leaf(7);
    expect(swapInDirection(one, 7, "left")).toBe(one);
    const tree = splitLeaf(row(1, leaf(2), leaf(3)), 3, 9, 10, "col", "/x");
    expect(shape(tree)).toEqual({ row: [2, { col: [3, 10] }] });
    expect(shape(removeLeaf(tree, 10)!)).toEqual({ row: [2, 3] });
    expect(removeLeaf(leaf(2), 2)).toBeNull();
  });
});

const ws = (l: WsNode) => l;
const wsLeaf = (id: number, activeTabId: number | null = null): WsNode => ({ kind: "leaf", id, activeTabId });

describe("workspace layouts", () => {
  test.each([
    [
      [95, 5],
      [90, 10],
    ],
    [
      [50, 50],
      [50, 50],
    ],
    [
      [1, 3],
      [25, 75],
    ],
    // Three children: every share at least 10, the rest shared by excess.
    [
      [98, 1, 1],
      [80, 10, 10],
    ],
    [[0, 50], null],
    [[NaN, 50], null],
    [[50], null],
  ])("sizes %j → %j", (sizes, expected) => {
    const got = normaliseSizes(sizes, 2 + (sizes.length === 3 ? 1 : 0));
    if (expected === null) expect(got).toBeNull();
    else got!.forEach((s, i) => expect(s).toBeCloseTo(expected[i], 6));
  });

  test("resizing within 0.01 keeps the same layout object", () => {
    const layout = ws({ kind: "split", id: 5, dir: "row", children: [wsLeaf(1), wsLeaf(2)], sizes: [50, 50] });
    expect(resizeSplit(layout, 5, [50.005, 49.995])).toBe(layout);
    expect(resizeSplit(layout, 5, [95, 5])).toMatchObject({ sizes: [90, 10] });
  });

  test("focus moves without wrapping; actions report their reasons", () => {
    const tabs = createTabsModel({ terminal: port() });
    const m = () => tabs.getState();
    const a = m().openNewTab();
    const b = m().openNewTab();
    expect(m().splitPaneWith(b, "row")).toMatchObject({ changed: true });
    const right = m().focused.root;
    expect(m().focusPaneDirection("right")).toMatchObject({ changed: false, reason: "no-target" });
    expect(m().focusPaneDirection("left")).toMatchObject({ changed: true, focusPaneId: 1 });
    expect(m().focusPaneDirection("left")).toMatchObject({ changed: false, reason: "no-target" });
    expect(m().focusPaneByPosition(1)).toMatchObject({ focusPaneId: right });
    expect(m().focusPaneByPosition(0)).toMatchObject({ focusPaneId: 1 });
    expect(m().focusPaneByPosition(2)).toMatchObject({ reason: "no-target" });
    expect(m().splitPaneWith(999, "row")).toMatchObject({ reason: "no-tab" });
    m().splitPaneWith(a, "col");
    const c = m().openNewTab();
    m().splitPaneWith(c, "col");
    expect(paneIds(m().layouts.root)).toHaveLength(4);
    expect(m().splitPaneWith(m().tabs[0].id, "row")).toMatchObject({ changed: false, reason: "leaf-cap" });
    for (const id of paneIds(m().layouts.root).slice(1)) m().closePaneById(id);
    expect(paneIds(m().layouts.root)).toEqual([1]);
    expect(m().closePaneById(1)).toMatchObject({ changed: false, reason: "last-pane" });
    expect(m().closePaneById(77)).toMatchObject({ reason: "no-target" });
    // Every tab came back to the remaining pane.
    expect(m().tabs.every((t) => t.groupId === undefined)).toBe(true);
  });

  test("paneInDirection uses the sizes: a narrow middle column is still the right neighbour", () => {
    const layout = ws({ kind: "split", id: 9, dir: "row", children: [wsLeaf(1), wsLeaf(2), wsLeaf(3)], sizes: [45, 10, 45] });
    expect(paneInDirection(layout, 1, "right")).toBe(2);
    expect(paneInDirection(layout, 3, "left")).toBe(2);
    expect(paneInDirection(layout, 1, "up")).toBeNull();
  });
});

describe("saved layouts", () => {
  const v2 = (root: unknown, extra: Record<string, unknown> = {}) => ({ version: 2, root, ...extra });
  const split = (id: number, children: unknown[], extra: Record<string, unknown> = {}) => ({ kind: "split", id, dir: "row", children, ...extra });
  let deep: unknown = { kind: "leaf", id: 1, activeTabId: null };
  for (let i = 0; i < 32; i++) deep = split(100 + i, [deep, { kind: "leaf", id: 200 + i, activeTabId: null }]);

  test.each([
    ["five leaves", v2(split(9, [split(8, [wsLeaf(1), wsLeaf(2), wsLeaf(3)]), split(7, [wsLeaf(4), wsLeaf(5)])])), null],
    ["version 1", { version: 1, root: wsLeaf(1) }, null],
    ["depth 33", v2(deep), null],
    ["a NaN size", v2(split(9, [wsLeaf(1), wsLeaf(2)], { sizes: [NaN, 50] })), null],
    ["a one-child split (its child's id repeated beside it)", v2(split(9, [split(8, [wsLeaf(2)]), wsLeaf(2)])), null],
    ["duplicate leaf ids", v2(split(9, [wsLeaf(2), wsLeaf(2)])), null],
    ["a leaf id of 0", v2(wsLeaf(0)), null],
    ["a text that is not JSON", "{", null],
    ["activeTabId 0 reads as null", v2({ kind: "leaf", id: 1, activeTabId: 0 }), { root: wsLeaf(1, null) }],
    [
      "a two-pane layout with sizes",
      v2(split(9, [wsLeaf(1, 4), wsLeaf(2)], { sizes: [95, 5] })),
      { root: { kind: "split", id: 9, dir: "row", children: [wsLeaf(1, 4), wsLeaf(2)], sizes: [90, 10] } },
    ],
  ])("%s", (_name, input, expected) => {
    const read = readSavedLayout(typeof input === "string" ? input : JSON.stringify(input));
    if (expected === null) expect(read).toBeNull();
    else expect(read).toEqual(expected);
  });

  test("a very deep text is refused without exhausting the stack", () => {
    let node: unknown = wsLeaf(1);
    for (let i = 0; i < 5000; i++) node = split(10 + i, [node, wsLeaf(9000 + i)]);
    expect(readSavedLayout({ version: 2, root: node })).toBeNull();
  });

  test("the saved text keeps pane 1 only, with its active tab, and the side panel's views", () => {
    const layout = ws({ kind: "split", id: 9, dir: "row", children: [wsLeaf(1, 4), wsLeaf(2, 5)], sizes: [60, 40] });
    const panel = { entries: [{ kind: "view", view: "files" }, { kind: "tool" }, { kind: "view", view: "search" }], activeIndex: 2 };
    expect(JSON.parse(layoutText(layout, panel as never))).toEqual({
      version: 2,
      root: { kind: "leaf", id: 1, activeTabId: 4 },
      panel: {
        entries: [
          { kind: "view", view: "files", title: "Files" },
          { kind: "view", view: "search", title: "Search" },
        ],
        activeIndex: 1,
      },
    });
  });
});

describe("saving and loading the workspace layout", () => {
  let tabs: TabsStore;
  let calls: { save: ReturnType<typeof vi.fn>; load: ReturnType<typeof vi.fn> };
  let stop: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    tabs = createTabsModel({ terminal: port() });
    calls = { save: vi.fn(async () => null), load: vi.fn(async () => null) };
    stop = installLayoutPersistence(tabs, { calls });
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  test("the session root never saves; several changes within 600 ms save once; the same text saves nothing", async () => {
    const m = () => tabs.getState();
    const a = m().openNewTab();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.save).not.toHaveBeenCalled();

    m().activateSession("ws-default", a);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.load).toHaveBeenCalledWith("ws-default");
    const b = m().openNewTab();
    await vi.advanceTimersByTimeAsync(300);
    m().setActiveId(a);
    await vi.advanceTimersByTimeAsync(300);
    m().setActiveId(b);
    await vi.advanceTimersByTimeAsync(599);
    expect(calls.save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.save).toHaveBeenCalledTimes(1);
    expect(calls.save).toHaveBeenCalledWith("ws-default", JSON.stringify({ version: 2, root: { kind: "leaf", id: 1, activeTabId: b } }), 1);

    // A second pane changes the layout but not its saved text (only pane 1 is kept).
    m().splitPaneWith(a, "row");
    m().setActiveId(a);
    await vi.advanceTimersByTimeAsync(700);
    m().focusPaneByPosition(0);
    m().setActiveId(b);
    await vi.advanceTimersByTimeAsync(700);
    expect(calls.save).toHaveBeenCalledTimes(1);
  });

  test("a loaded layout raises the id counter and arrives collapsed to pane 1", async () => {
    calls.load.mockResolvedValue({
      layoutJson: JSON.stringify({ version: 2, root: { kind: "split", id: 40, dir: "row", children: [wsLeaf(1, 1), wsLeaf(41)] } }),
    });
    tabs.getState().activateSession("ws-x");
    await vi.advanceTimersByTimeAsync(0);
    expect(tabs.getState().layouts["ws-x"]).toEqual(wsLeaf(1, 1));
    expect(tabs.getState().allocId()).toBeGreaterThan(41);
  });
});

describe("agent instance layouts", () => {
  const nested = (n: PaneNode): unknown => (n.kind === "leaf" ? n.id : { [n.dir]: n.children.map(nested), id: n.id });
  test.each([
    [1, 1, [1]],
    [2, { row: [1, 2], id: 3 }, [1, 2]],
    [3, { row: [1, { col: [2, 3], id: 4 }], id: 5 }, [1, 2, 3]],
    [
      4,
      {
        row: [
          { col: [1, 2], id: 5 },
          { col: [3, 4], id: 6 },
        ],
        id: 7,
      },
      [1, 2, 3, 4],
    ],
  ])("%d instances", (count, tree, leafIds) => {
    let next = 0;
    const layout = agentInstanceLayout(count, () => ++next, "/w");
    expect(nested(layout.paneTree)).toEqual(tree);
    expect(layout.leafIds).toEqual(leafIds);
    const leaves = (n: PaneNode): PaneNode[] => (n.kind === "leaf" ? [n] : n.children.flatMap(leaves));
    expect(leaves(layout.paneTree).map((l) => l.kind === "leaf" && l.cwd)).toEqual(leafIds.map(() => "/w"));
  });

  test.each([0, 5, 2.5])("%d instances is a range error", (count) => {
    expect(() => agentInstanceLayout(count, () => 1)).toThrow(new RangeError("Agent instance count must be between 1 and 4."));
  });
});
