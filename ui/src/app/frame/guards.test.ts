import { describe, expect, test, vi } from "vitest";

import { createTabsModel, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import type { Tab } from "../../workspace/tabs/types";
import { closeTabsOfDeletedPath, createAppCloseGuard, requestCloseTab, requestCloseTabs, type FrameDialog, type GuardDeps } from "./closeGuards";
import { zoomActions, zoomApplier } from "./zoom";

const port: TerminalPort = { dispose: () => {}, whenReady: async () => {}, submit: () => true, sleep: async () => {} };

// A tabs model holding `tabs`, and guard deps whose busy panes and dialogs are recorded.
function setup(tabs: Tab[], busyLeaves: number[] = []) {
  const store: TabsStore = createTabsModel({ terminal: port });
  store.getState().replaceTabs(tabs, tabs[0]?.id ?? null);
  const dialogs: FrameDialog[] = [];
  const lastCwds: Array<[string, string]> = [];
  const destroyWindow = vi.fn(async () => {});
  const deps: GuardDeps = {
    model: () => store.getState(),
    paneBusy: async (leaf) => busyLeaves.includes(leaf),
    setSpaceLastCwd: (space, folder) => lastCwds.push([space, folder]),
    destroyWindow,
    dialogs: { open: (d) => dialogs.push(d) },
  };
  const ids = () => store.getState().tabs.map((t) => t.id);
  return { store, deps, dialogs, lastCwds, destroyWindow, ids };
}

const chat: Tab = { id: 1, kind: "agentic", spaceId: "default", title: "Ask Torvanel", sourceTabId: null };
const editor = (id: number, title: string, dirty: boolean, path = `/p/${title}`): Tab => ({
  id,
  kind: "editor",
  spaceId: "default",
  title,
  path,
  dirty,
  preview: false,
});
const terminal = (id: number, leaf: number, cwd?: string): Tab =>
  ({
    id,
    kind: "terminal",
    spaceId: "default",
    title: "shell",
    paneTree: cwd ? { kind: "leaf", id: leaf, cwd } : { kind: "leaf", id: leaf },
    activeLeafId: leaf,
  }) as Tab;

describe("closing the application", () => {
  test.each([
    ["one dirty editor", [editor(2, "a.ts", true)], [], "1 file has unsaved changes. Quitting will discard them."],
    [
      "a busy terminal and 2 dirty editors",
      [editor(2, "a", true), editor(3, "b", true), terminal(4, 40)],
      [40],
      "A process is still running and 2 files have unsaved changes. Quitting will terminate it and discard the changes.",
    ],
    ["a busy terminal", [terminal(4, 40), terminal(5, 50)], [50], "A process is still running in a terminal. Quitting will terminate it."],
  ])("%s asks; Cancel keeps the window, Quit Anyway closes it", async (_n, tabs, busy, text) => {
    const f = setup([chat, ...tabs], busy);
    const guard = createAppCloseGuard(f.deps);
    const event = { preventDefault: vi.fn() };
    await guard.onCloseRequested(event);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(f.dialogs.map((d) => [d.title, d.text, d.confirmLabel])).toEqual([["Quit Torvanel?", text, "Quit Anyway"]]);
    expect(f.destroyWindow).not.toHaveBeenCalled();
    f.dialogs[0].onConfirm();
    expect(f.destroyWindow).toHaveBeenCalledTimes(1);
    // Once confirmed, the next request goes through untouched (the wrapper destroys).
    const again = { preventDefault: vi.fn() };
    await guard.onCloseRequested(again);
    expect(again.preventDefault).not.toHaveBeenCalled();
  });

  test("with nothing running and nothing dirty the window closes at once", async () => {
    const f = setup([chat, editor(2, "a", false), terminal(3, 30)]);
    const guard = createAppCloseGuard(f.deps);
    await guard.onCloseRequested({ preventDefault: () => {} });
    expect(f.dialogs).toEqual([]);
    expect(f.destroyWindow).toHaveBeenCalledTimes(1);
    expect(guard.isConfirmed()).toBe(true);
  });
});

describe("closing tabs", () => {
  test("one tab: the chat tab never, a dirty editor and a busy terminal after asking, a clean one at once", async () => {
    const f = setup([chat, editor(2, "a.ts", true), terminal(3, 30, "/work/x"), terminal(4, 40), editor(5, "b.ts", false)], [30]);
    await requestCloseTab(f.deps, 1);
    await requestCloseTab(f.deps, 5);
    expect(f.ids()).toEqual([1, 2, 3, 4]);
    // Each close waits for its answer; both questions are up at once.
    void requestCloseTab(f.deps, 2);
    void requestCloseTab(f.deps, 3);
    await vi.waitFor(() => expect(f.dialogs).toHaveLength(2));
    expect(f.dialogs.map((d) => [d.title, d.text])).toEqual([
      ["Unsaved Changes", '"a.ts" has unsaved changes. Close anyway?'],
      ["Close Terminal?", "A process is running. Closing this tab will terminate it."],
    ]);
    expect(f.ids()).toEqual([1, 2, 3, 4]);
    f.dialogs.forEach((d) => d.onConfirm());
    expect(f.ids()).toEqual([1, 4]);
    // A closed terminal leaves its folder to its space.
    expect(f.lastCwds).toEqual([["default", "/work/x"]]);
  });

  test("the close answers whether the tab went: Cancel keeps a dirty editor, Close Anyway closes it", async () => {
    const f = setup([chat, editor(2, "a.ts", true), editor(3, "b.ts", false)]);
    const cancelled = requestCloseTab(f.deps, 2);
    await vi.waitFor(() => expect(f.dialogs).toHaveLength(1));
    f.dialogs[0].onCancel?.();
    expect(await cancelled).toBe(false);
    expect(f.ids()).toEqual([1, 2, 3]);
    const confirmed = requestCloseTab(f.deps, 2);
    await vi.waitFor(() => expect(f.dialogs).toHaveLength(2));
    f.dialogs[1].onConfirm();
    expect(await confirmed).toBe(true);
    expect(await requestCloseTab(f.deps, 3)).toBe(true);
    expect(await requestCloseTab(f.deps, 1)).toBe(false);
    expect(f.ids()).toEqual([1]);
  });

  test("a dialog put in place of another cancels it; confirming runs its own action once", async () => {
    const { useFrameDialog } = await import("./closeGuards");
    const first = { cancel: vi.fn(), confirm: vi.fn() };
    const second = { cancel: vi.fn(), confirm: vi.fn() };
    const open = (d: typeof first) => useFrameDialog.getState().open({ title: "t", text: "x", confirmLabel: "OK", onConfirm: d.confirm, onCancel: d.cancel });
    open(first);
    open(second);
    expect(first.cancel).toHaveBeenCalledTimes(1);
    useFrameDialog.getState().confirm();
    useFrameDialog.getState().close();
    expect([second.confirm.mock.calls.length, second.cancel.mock.calls.length, first.confirm.mock.calls.length]).toEqual([1, 0, 0]);
  });

  test("several tabs: clean ones at once, 3 dirty editors in one dialog, then the busy terminals", async () => {
    const f = setup(
      [chat, editor(2, "a", true), editor(3, "b", true), editor(4, "c", true), terminal(5, 50), terminal(6, 60), editor(7, "d", false)],
      [50, 60],
    );
    await requestCloseTabs(f.deps, [1, 2, 3, 4, 5, 6, 7]);
    expect(f.ids()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(f.dialogs.map((d) => d.text)).toEqual(["3 files have unsaved changes. Close all anyway?"]);
    f.dialogs[0].onConfirm();
    expect(f.ids()).toEqual([1, 5, 6]);
    expect(f.dialogs.map((d) => [d.title, d.text]).at(-1)).toEqual([
      "Close Terminals?",
      "Processes are running in 2 terminals. Closing them will terminate the processes.",
    ]);
    f.dialogs.at(-1)!.onConfirm();
    expect(f.ids()).toEqual([1]);
  });

  test.each([
    [
      "one dirty tab",
      [editor(2, "a.md", true, "/p/docs/a.md"), editor(3, "b.md", false, "/p/docs/b.md")],
      '"a.md" has unsaved changes. The file has been deleted. Close anyway?',
    ],
    [
      "two dirty tabs",
      [editor(2, "a.md", true, "/p/docs/a.md"), editor(3, "b.md", true, "/p/docs/sub/b.md")],
      "2 files have unsaved changes. They have been deleted. Close all anyway?",
    ],
  ])("a deleted folder with %s", (_n, tabs, text) => {
    const f = setup([chat, ...tabs, editor(9, "keep", true, "/p/docsx/keep")]);
    closeTabsOfDeletedPath(f.deps, "/p/docs");
    expect(f.dialogs.map((d) => d.text)).toEqual([text]);
    f.dialogs[0].onConfirm();
    expect(f.ids()).toEqual([1, 9]);
  });
});

describe("zoom", () => {
  test("steps write only on change; reset writes 1.05 unless already there", () => {
    let level: unknown = 1.95;
    const writes: number[] = [];
    const zoom = zoomActions({ read: () => level, write: (v) => void writes.push((level = v)) });
    zoom.zoomIn();
    zoom.zoomIn();
    expect(writes).toEqual([2]);
    level = 0.55;
    zoom.zoomOut();
    zoom.zoomOut();
    zoom.zoomReset();
    zoom.zoomReset();
    expect(writes).toEqual([2, 0.5, 1.05]);
  });

  test("--app-zoom is written only after hydrated and only when it changed", () => {
    const set = vi.fn();
    const apply = zoomApplier({ style: { setProperty: set } });
    apply({ hydrated: false, zoomLevel: 1.3 });
    expect(set).not.toHaveBeenCalled();
    apply({ hydrated: true, zoomLevel: 1.3 });
    apply({ hydrated: true, zoomLevel: 1.3 });
    apply({ hydrated: true, zoomLevel: 1.3000001 });
    apply({ hydrated: true, zoomLevel: 9 });
    expect(set.mock.calls).toEqual([
      ["--app-zoom", "1.3"],
      ["--app-zoom", "2"],
    ]);
  });
});
