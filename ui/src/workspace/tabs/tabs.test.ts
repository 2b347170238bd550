// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from "vitest";

import { installActionHandlers, listenToWindowEvents, type ActionHandlers } from "../actions/windowActions";
import { activateTab, openEditorFile, registerTabsModel, tabActionHandlers } from "./openers";
import { activeTabId, createTabsModel, terminalCommandTitle, writeWhenReady } from "./tabsModel";
import type { TerminalPort } from "./terminalPort";
import { tabStripTitle, type EditorTab, type Tab, type TerminalTab } from "./types";

function model(overrides: Partial<TerminalPort> = {}) {
  const port: TerminalPort = { dispose: vi.fn(), whenReady: async () => {}, submit: () => true, sleep: async () => {}, ...overrides };
  const store = createTabsModel({ terminal: port });
  return { m: () => store.getState(), store, port };
}
const summary = (tabs: Tab[]) => tabs.map((t) => (t.kind === "editor" ? `${t.title}${t.preview ? "~" : ""}` : t.kind));

describe("editor tabs: previews and pins", () => {
  test("two unpinned opens keep one preview, replaced in place; a pinned open pins; an edit pins", () => {
    const { m } = model();
    m().openNewTab();
    m().openFileTab("/p/a.ts", false);
    m().openNewTab();
    expect(summary(m().tabs)).toEqual(["agentic", "new", "a.ts~", "new"]);
    m().openFileTab("/p/a.ts", false);
    expect(summary(m().tabs)).toEqual(["agentic", "new", "a.ts~", "new"]);
    const b = m().openFileTab("/p/b.ts", false);
    expect(summary(m().tabs)).toEqual(["agentic", "new", "b.ts~", "new"]);
    expect(activeTabId(m())).toBe(b);
    expect(m().openFileTab("/p/b.ts", true)).toBe(b);
    expect(summary(m().tabs)).toEqual(["agentic", "new", "b.ts", "new"]);
    const c = m().openFileTab("/p/c.ts", false);
    m().updateTab(c, { dirty: true });
    expect((m().tabs.find((t) => t.id === c) as EditorTab).preview).toBe(false);
    // A pinned editor on the path wins over a preview for an unpinned open.
    expect(m().openFileTab("/p/b.ts", false)).toBe(b);
  });

  test("closeOthers keeps pinned editors and the chat tab; closedTabs is unique per path and at most 20", () => {
    const { m } = model();
    const pinned = m().openFileTab("/p/keep.ts");
    m().openFileTab("/p/preview.ts", false);
    const term = m().newTab("/p");
    m().openNewTab();
    m().closeOthers(term);
    expect(summary(m().tabs)).toEqual(["agentic", "keep.ts", "terminal"]);
    expect(m().tabs.some((t) => t.id === pinned)).toBe(true);

    for (let i = 0; i < 25; i++) m().closeTab(m().openFileTab(`/p/f${i}.ts`));
    m().closeTab(m().openFileTab("/p/f3.ts"));
    const paths = m().closedTabs.map((c) => c.path);
    expect(paths).toHaveLength(20);
    expect(new Set(paths).size).toBe(20);
    expect(paths[0]).toBe("/p/f3.ts");
    expect(m().reopenClosedTab()).not.toBeNull();
    expect(m().closedTabs.map((c) => c.path)[0]).toBe("/p/f24.ts");
  });

  test("the chat tab is never closed; closing the active tab hands the focus to its neighbour", () => {
    const { m } = model();
    const a = m().openNewTab();
    const b = m().openNewTab();
    m().closeTab(1);
    expect(m().tabs.map((t) => t.id)).toEqual([1, a, b]);
    m().closeTab(b);
    expect(activeTabId(m())).toBe(a);
    m().activateTab(1);
    m().closeTab(a);
    expect(activeTabId(m())).toBe(1);
  });
});

describe("diff tabs, panes and order", () => {
  test("closing a space's only AI-diff tab only marks it approved", () => {
    const { m } = model();
    m().setActiveSpaceForNewTabs("s2");
    m().openAiDiffTab({ path: "/p/x.ts", originalContent: "a", proposedContent: "b", approvalId: "ap-1", isNewFile: false });
    m().closeAiDiffTab("ap-1");
    const diff = m().tabs.find((t) => t.kind === "ai-diff");
    expect(diff).toMatchObject({ status: "approved", title: "x.ts (AI diff)" });
    m().openNewTab();
    m().closeAiDiffTab("ap-1");
    expect(m().tabs.some((t) => t.kind === "ai-diff")).toBe(false);
  });

  test("closing the last tab of a pane other than pane 1 closes that pane", () => {
    const { m } = model();
    const a = m().openNewTab();
    m().splitPaneWith(a, "row");
    expect(m().layouts.root.kind).toBe("split");
    m().closeTab(a);
    expect(m().layouts.root).toMatchObject({ kind: "leaf", id: 1 });
  });

  test.each([
    // gap index → the order of the space's tabs after moving tab b (order: chat, a, b, c, d)
    [0, ["b", "chat", "a", "c", "d"]],
    [1, ["chat", "b", "a", "c", "d"]],
    [2, ["chat", "a", "b", "c", "d"]],
    [3, ["chat", "a", "b", "c", "d"]],
    [4, ["chat", "a", "c", "b", "d"]],
    [5, ["chat", "a", "c", "d", "b"]],
    [99, ["chat", "a", "c", "d", "b"]],
  ])("reorderTabByGap(b, %i)", (gap, order) => {
    const { m, store } = model();
    const names = new Map<number, string>([[1, "chat"]]);
    for (const n of ["a", "b", "c", "d"]) names.set(m().openNewTab(), n);
    const b = [...names].find(([, n]) => n === "b")![0];
    // A tab of another space between them keeps its place in the list.
    m().setActiveSpaceForNewTabs("other");
    const foreignId = m().openNewTab();
    const foreign = m().tabs.find((t) => t.id === foreignId)!;
    const mixed = m().tabs.filter((t) => t !== foreign);
    mixed.splice(2, 0, foreign);
    store.setState({ tabs: mixed });
    m().reorderTabByGap(b, gap);
    expect(
      m()
        .tabs.filter((t) => t.spaceId === "default")
        .map((t) => names.get(t.id)),
    ).toEqual(order);
    expect(m().tabs[2]).toBe(foreign);
  });
});

describe("terminal tabs with a command", () => {
  test.each([
    ["pnpm --filter @a/web dev", "web dev"],
    ["", "shell"],
    ["npm run build --silent", "npm run"],
    ["cargo", "cargo"],
  ])("%j is titled %j", (command, title) => {
    expect(terminalCommandTitle(command)).toBe(title);
  });

  test.each([
    ["a session that starts late: written once on the fourth try", 3, 4, true],
    ["a session that never takes it: one try and five retries", 100, 6, false],
  ])("%s", async (_name, failures, tries, written) => {
    vi.useFakeTimers();
    const submit = vi.fn(() => submit.mock.calls.length > failures);
    const { m } = model({ submit, sleep: (ms) => new Promise((r) => setTimeout(r, ms)) });
    const opened = m().openTerminalTab({ command: "echo hi" });
    expect(m().tabs.find((t) => t.id === opened.tabId)?.title).toBe("echo hi");
    await vi.advanceTimersByTimeAsync(119);
    expect(submit).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1 + 100 * 5);
    expect(await opened.written).toBe(written);
    expect(submit).toHaveBeenCalledTimes(tries);
    expect(submit).toHaveBeenCalledWith(opened.leafId, "echo hi");
    vi.useRealTimers();
  });

  test("no command: nothing is written", async () => {
    const submit = vi.fn(() => true);
    await expect(writeWhenReady({ dispose() {}, whenReady: async () => {}, submit, sleep: async () => {} }, 5, "x")).resolves.toBe(true);
    const { m } = model({ submit: vi.fn(() => true) });
    await expect(m().openTerminalTab({ cwd: "/w" }).written).resolves.toBe(false);
  });
});

describe("module-level openers", () => {
  afterEach(() => registerTabsModel(null));

  test("without a model they dispatch actions the frame runs once it installs; named window events reach the same table", async () => {
    const { m, store } = model();
    expect(openEditorFile("/p/x.ts", false)).toBeNull();
    const stopHandlers = installActionHandlers(tabActionHandlers(store) as ActionHandlers);
    await vi.waitFor(() => expect(summary(m().tabs)).toEqual(["agentic", "x.ts~"]));

    const stopEars = listenToWindowEvents();
    window.dispatchEvent(new CustomEvent("torvanel:open-file-tab", { detail: { path: "/p/y.ts" } }));
    await vi.waitFor(() => expect(summary(m().tabs)).toEqual(["agentic", "x.ts~", "y.ts"]));
    window.dispatchEvent(new CustomEvent("torvanel:activate-tab", { detail: "1" }));
    window.dispatchEvent(new CustomEvent("torvanel:open-panel-tab", { detail: { view: "nonsense" } }));
    await Promise.resolve();
    expect(activeTabId(m())).not.toBe(1);
    expect(m().tabs).toHaveLength(3);
    window.dispatchEvent(new CustomEvent("torvanel:activate-tab", { detail: 1 }));
    await vi.waitFor(() => expect(activeTabId(m())).toBe(1));
    stopEars();
    stopHandlers();

    registerTabsModel(store);
    expect(activateTab(999)).toBe(false);
    expect(openEditorFile("/p/z.ts")).toBe(m().tabs.at(-1)!.id);
  });
});

describe("a terminal tab's name", () => {
  test("the user's title, else the active pane's title sequence, else its foreground program, else its folder", () => {
    const { m } = model();
    const id = m().newTab("/home/u/project");
    const tab = () => m().tabs.find((t) => t.id === id) as TerminalTab;
    const leaf = () => tab().activeLeafId;
    expect(tabStripTitle(tab())).toBe("project");
    m().setLeafCwd(leaf(), "/home/u/project/alpha-dir");
    expect(tabStripTitle(tab())).toBe("alpha-dir");
    m().setLeafReport(leaf(), "program", "sleep");
    expect(tabStripTitle(tab())).toBe("sleep");
    m().setLeafReport(leaf(), "shellTitle", "build watcher");
    expect(tabStripTitle(tab())).toBe("build watcher");
    m().setLeafReport(leaf(), "program", null);
    expect(tabStripTitle(tab())).toBe("build watcher");
    // A blank title clears it: the folder names the tab again.
    m().setLeafReport(leaf(), "shellTitle", "  ");
    expect(tabStripTitle(tab())).toBe("alpha-dir");
    // The other pane's reports do not name the tab while it is not the active one.
    const first = leaf();
    const second = m().splitActivePane(id, "row")!;
    m().setLeafReport(first, "shellTitle", "left");
    expect(tabStripTitle(tab())).toBe("alpha-dir");
    m().focusPane(id, first);
    expect(tabStripTitle(tab())).toBe("left");
    m().setLeafReport(second, "program", "vim");
    m().focusPane(id, second);
    expect(tabStripTitle(tab())).toBe("vim");
    m().updateTab(id, { customTitle: "mine" });
    expect(tabStripTitle(tab())).toBe("mine");
  });

  test("an unchanged report keeps the same tabs; no folder and no report gives the stored title", () => {
    const { m, store } = model();
    const id = m().newTab();
    const leaf = (m().tabs.find((t) => t.id === id) as TerminalTab).activeLeafId;
    m().setLeafReport(leaf, "program", "top");
    const before = store.getState().tabs;
    m().setLeafReport(leaf, "program", "top");
    expect(store.getState().tabs).toBe(before);
    m().setLeafReport(leaf, "program", null);
    const t = m().tabs.find((x) => x.id === id) as TerminalTab;
    expect(tabStripTitle({ ...t, cwd: undefined })).toBe(t.title || "Terminal");
  });
});
