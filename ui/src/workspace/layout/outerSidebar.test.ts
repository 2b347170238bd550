// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { LOCAL_KEYS } from "../../platform/localState";
import { readSidebarCollapsed, useAgenticLayout } from "./agenticLayout";
import { readSidebarWidth, shownSidebarWidth, useOuterSidebar, WIDTH_WRITE_MS } from "./outerSidebar";

beforeEach(() => {
  localStorage.clear();
  useOuterSidebar.setState({ width: 248 });
  useAgenticLayout.setState({ isLeftSidebarOpen: true, activeRightView: null });
});
afterEach(() => vi.useRealTimers());

describe("what the left column reads back", () => {
  test.each([
    ["600", 480],
    ["100", 220],
    ["300", 300],
    ["300.6", 301],
    ["wide", 248],
    ["", 248],
    [null, 248],
  ])("a stored width of %s reads %i", (stored, width) => {
    if (stored !== null) localStorage.setItem(LOCAL_KEYS.sidebarWidth, stored);
    expect(readSidebarWidth()).toBe(width);
  });

  test.each([
    [null, true],
    ["1", true],
    ["0", false],
    ["yes", false],
  ])("a stored folded flag of %s reads collapsed: %s", (stored, collapsed) => {
    if (stored !== null) localStorage.setItem(LOCAL_KEYS.sidebarCollapsed, stored);
    expect(readSidebarCollapsed()).toBe(collapsed);
  });

  test("the earlier product's keys count only while the new ones are missing", () => {
    localStorage.setItem("kavri.sidebar.width", "300");
    localStorage.setItem("kavri.sidebar.collapsed", "1");
    expect([readSidebarWidth(), readSidebarCollapsed()]).toEqual([300, true]);
    localStorage.setItem(LOCAL_KEYS.sidebarWidth, "400");
    localStorage.setItem(LOCAL_KEYS.sidebarCollapsed, "0");
    expect([readSidebarWidth(), readSidebarCollapsed()]).toEqual([400, false]);
  });
});

describe("the left column's operations", () => {
  test("a drag's widths are taken at once, clamped, and written once 200 ms after the last", () => {
    vi.useFakeTimers();
    const s = () => useOuterSidebar.getState();
    for (const px of [260, 300.4, 900]) s().setWidth(px);
    expect(s().width).toBe(480);
    vi.advanceTimersByTime(WIDTH_WRITE_MS - 1);
    s().setWidth(350);
    vi.advanceTimersByTime(WIDTH_WRITE_MS - 1);
    expect(localStorage.getItem(LOCAL_KEYS.sidebarWidth)).toBeNull();
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem(LOCAL_KEYS.sidebarWidth)).toBe("350");
    expect(readSidebarWidth()).toBe(350);
  });

  test("toggling collapses and expands to the remembered width, written at once", () => {
    const s = () => useOuterSidebar.getState();
    const layout = () => useAgenticLayout.getState();
    const stored = () => JSON.parse(localStorage.getItem(LOCAL_KEYS.agenticLayout) ?? "null");
    s().setWidth(320);
    layout().toggleLeftSidebar();
    expect([layout().isLeftSidebarOpen, shownSidebarWidth(s().width, layout().isLeftSidebarOpen), stored()]).toEqual([
      false,
      0,
      { isLeftSidebarOpen: false, activeRightView: null },
    ]);
    layout().toggleLeftSidebar();
    expect([layout().isLeftSidebarOpen, shownSidebarWidth(s().width, layout().isLeftSidebarOpen), stored().isLeftSidebarOpen]).toEqual([true, 320, true]);
  });
});
