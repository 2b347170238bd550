import { describe, expect, it } from "vitest";

import { activeSideTab, DEFAULT_SIDE_PANE, sidePaneOps, useSidePaneStore, type SidePaneState } from "./sidePaneStore";

const state = (over: Partial<SidePaneState> = {}): SidePaneState => ({ ...DEFAULT_SIDE_PANE, ...over });

describe("side pane operations", () => {
  it.each([
    [2, [2, 1, 3]],
    [3, [2, 3, 1]],
    [1, [1, 2, 3]],
    [0, [1, 2, 3]],
    [99, [2, 3, 1]],
  ])("reorder 1 of [1, 2, 3] to %i", (to, want) => {
    expect(sidePaneOps.reorder(state({ tabs: [1, 2, 3] }), 1, to).tabs).toEqual(want);
  });

  it.each([
    [900, 2000, 280, 900],
    [200, 2000, 280, 280],
    [900, 100, 280, 280],
    [1600, 1500, 280, 1400],
  ])("set width available %i requested %i smallest %i → %i", (available, requested, smallest, want) => {
    const s = sidePaneOps.setWidth(state({ expanded: true }), available, requested, smallest);
    expect(s).toMatchObject({ width: want, customWidth: true, expanded: false });
  });

  it("close picks the tab at the removed place, else the last; none left closes", () => {
    const s = state({ open: true, tabs: [1, 2, 3], activeTabId: 2 });
    expect(sidePaneOps.close(s, 2)).toMatchObject({ tabs: [1, 3], activeTabId: 3 });
    expect(sidePaneOps.close(state({ open: true, tabs: [1, 2], activeTabId: 2 }), 2)).toMatchObject({ activeTabId: 1 });
    expect(sidePaneOps.close(state({ open: true, tabs: [4], activeTabId: 4 }), 4)).toMatchObject({ tabs: [], open: false, activeTabId: null });
    expect(sidePaneOps.close(s, 9)).toBe(s);
  });

  it("prune keeps the active tab when present, else the first; none left closes", () => {
    const s = state({ open: true, tabs: [1, 2, 3], activeTabId: 3 });
    expect(sidePaneOps.prune(s, [1, 2, 3])).toBe(s);
    expect(sidePaneOps.prune(s, [2, 3])).toMatchObject({ tabs: [2, 3], activeTabId: 3 });
    expect(sidePaneOps.prune(s, [2])).toMatchObject({ tabs: [2], activeTabId: 2 });
    expect(sidePaneOps.prune(s, [])).toMatchObject({ open: false, tabs: [], activeTabId: null });
  });

  it("open, focus and the active tab", () => {
    const s = sidePaneOps.open(sidePaneOps.open(state(), 5), 6);
    expect(s).toMatchObject({ open: true, tabs: [5, 6], activeTabId: 6 });
    expect(sidePaneOps.focus(s, 5).activeTabId).toBe(5);
    expect(sidePaneOps.focus(s, 7)).toBe(s);
    expect(activeSideTab(state({ tabs: [8, 9], activeTabId: 3 }))).toBe(8);
    expect(activeSideTab(state())).toBeNull();
  });

  it("the store keeps each session apart and leaves untouched state as it was", () => {
    const store = useSidePaneStore.getState();
    store.open("a", 1);
    store.open("b", 2);
    const before = useSidePaneStore.getState().bySession;
    store.focus("a", 1);
    expect(useSidePaneStore.getState().bySession).toBe(before);
    expect(store.get("a").tabs).toEqual([1]);
    expect(store.get("b").tabs).toEqual([2]);
    expect(store.get("none")).toBe(DEFAULT_SIDE_PANE);
  });
});
