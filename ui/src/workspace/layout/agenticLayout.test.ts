// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from "vitest";

import { LOCAL_KEYS } from "../../platform/localState";
import { agenticLayoutOps, leftSidebar, loadAgenticLayout, useAgenticLayout, type AgenticLayout } from "./agenticLayout";

const layout = (isLeftSidebarOpen: boolean, activeRightView: AgenticLayout["activeRightView"] = null): AgenticLayout => ({
  isLeftSidebarOpen,
  activeRightView,
});
const stored = () => JSON.parse(localStorage.getItem(LOCAL_KEYS.agenticLayout) ?? "null");

beforeEach(() => {
  localStorage.clear();
  useAgenticLayout.setState(layout(true));
});

// An older stored value (text as it is, anything else as JSON) and the layout it becomes.
const OLD_VALUES: [string, unknown, AgenticLayout][] = [
  ["source control switched on opens that view and the sidebar", { showSourceControl: true, isLeftSidebarOpen: false }, layout(true, "source-control")],
  ["context switched on opens that view and the sidebar", { showContext: true, isLeftSidebarOpen: false, activeRightView: "files" }, layout(true, "context")],
  ["both switches: source control", { showSourceControl: true, showContext: true }, layout(true, "source-control")],
  ["switches set false leave the stored view", { showSourceControl: false, showContext: false, activeRightView: "search" }, layout(true, "search")],
  ["the blackboard is the artifacts view", { activeRightView: "blackboard", isLeftSidebarOpen: false }, layout(false, "artifacts")],
  ["files kept", { activeRightView: "files" }, layout(true, "files")],
  ["artifacts kept with a folded sidebar", { activeRightView: "artifacts", isLeftSidebarOpen: false }, layout(false, "artifacts")],
  ...["memory", "preview", "source-control", "context", "database", "constructor", 7].map((view): [string, unknown, AgenticLayout] => [
    `a stored ${view} view is none`,
    { activeRightView: view, isLeftSidebarOpen: false },
    layout(false),
  ]),
  ["an unreadable value is the defaults", "{showContext", layout(true)],
  ["a value that is not an object is the defaults", "[1]", layout(true)],
];

describe("the layout read at start", () => {
  test.each(OLD_VALUES)("older value: %s", (_name, old, want) => {
    localStorage.setItem(LOCAL_KEYS.sidebarCollapsed, "1");
    localStorage.setItem(LOCAL_KEYS.agenticLayoutOld, typeof old === "string" ? old : JSON.stringify(old));
    expect(loadAgenticLayout()).toEqual(want);
    // Written back, so the next start reads the current key and not the older one again.
    expect(stored()).toEqual(want);
    localStorage.setItem(LOCAL_KEYS.agenticLayoutOld, JSON.stringify({ showContext: true }));
    expect(loadAgenticLayout()).toEqual(want);
  });

  test.each([
    ["a saved layout", { isLeftSidebarOpen: false, activeRightView: "source-control" }, layout(false, "source-control")],
    ["a missing flag is open", { activeRightView: "database" }, layout(true, "database")],
    ["an unknown view is none", { isLeftSidebarOpen: false, activeRightView: "blackboard" }, layout(false)],
    ["a flag of the wrong type is open", { isLeftSidebarOpen: "no" }, layout(true)],
    ["unreadable JSON is the defaults", "{", layout(true)],
    ["null is the defaults", "null", layout(true)],
    ["a string is the defaults", '"files"', layout(true)],
  ])("current value: %s, ahead of the older value and the folded flag", (_name, value, want) => {
    localStorage.setItem(LOCAL_KEYS.agenticLayout, typeof value === "string" ? value : JSON.stringify(value));
    localStorage.setItem(LOCAL_KEYS.agenticLayoutOld, JSON.stringify({ showSourceControl: true }));
    localStorage.setItem(LOCAL_KEYS.sidebarCollapsed, "1");
    expect(loadAgenticLayout()).toEqual(want);
  });

  test.each([
    ["nothing stored starts folded", [], layout(false)],
    ["the frame's folded flag", [[LOCAL_KEYS.sidebarCollapsed, "1"]], layout(false)],
    ["the frame's open flag", [[LOCAL_KEYS.sidebarCollapsed, "0"]], layout(true)],
    ["the earlier product's open flag", [["kavri.sidebar.collapsed", "0"]], layout(true)],
  ])("no layout stored: %s", (_name, entries, want) => {
    for (const [k, v] of entries as [string, string][]) localStorage.setItem(k, v);
    expect(loadAgenticLayout()).toEqual(want);
    expect(localStorage.getItem(LOCAL_KEYS.agenticLayout)).toBeNull();
  });
});

describe("the layout's operations", () => {
  const { setLeftSidebarOpen, toggleLeftSidebar, setRightView, toggleRightView, reset } = agenticLayoutOps;
  test.each([
    ["toggling the sidebar", () => toggleLeftSidebar(layout(true, "files")), layout(false, "files")],
    ["folding the sidebar", () => setLeftSidebarOpen(layout(true, "search"), false), layout(false, "search")],
    ["setting a view", () => setRightView(layout(false, "files"), "database"), layout(false, "database")],
    ["setting none", () => setRightView(layout(true, "files"), null), layout(true)],
    ["toggling the shown view clears it", () => toggleRightView(layout(true, "context"), "context"), layout(true)],
    ["toggling another view shows it", () => toggleRightView(layout(true, "context"), "preview"), layout(true, "preview")],
    ["toggling a view with none shown", () => toggleRightView(layout(false), "artifacts"), layout(false, "artifacts")],
    ["reset opens the sidebar and clears the view", () => reset(layout(false, "search")), layout(true)],
  ])("%s", (_name, run, want) => expect(run()).toEqual(want));

  test("an operation that changes nothing keeps the state and writes nothing", () => {
    const s = layout(true, "files");
    expect([setLeftSidebarOpen(s, true), setRightView(s, "files"), reset(layout(true))]).toEqual([s, s, layout(true)]);
    expect(setLeftSidebarOpen(s, true)).toBe(s);
    useAgenticLayout.setState(s);
    useAgenticLayout.getState().setRightView("files");
    useAgenticLayout.getState().setLeftSidebarOpen(true);
    expect(localStorage.getItem(LOCAL_KEYS.agenticLayout)).toBeNull();
  });

  test("the store writes every change as JSON", () => {
    const st = () => useAgenticLayout.getState();
    st().toggleRightView("search");
    expect(stored()).toEqual(layout(true, "search"));
    st().setLeftSidebarOpen(false);
    expect(stored()).toEqual(layout(false, "search"));
    st().toggleRightView("search");
    expect(stored()).toEqual(layout(false));
    st().setRightView("source-control");
    st().reset();
    expect(stored()).toEqual(layout(true));
    expect(loadAgenticLayout()).toEqual(layout(true));
  });

  test("the frame's sidebar handle reads and writes the layout's flag", () => {
    leftSidebar.toggle();
    expect([leftSidebar.get(), useAgenticLayout.getState().isLeftSidebarOpen, stored().isLeftSidebarOpen]).toEqual([false, false, false]);
    leftSidebar.set(true);
    expect([leftSidebar.get(), stored().isLeftSidebarOpen]).toEqual([true, true]);
  });
});
