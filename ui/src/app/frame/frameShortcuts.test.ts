// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { usePaletteStore } from "../../features/palette";
import { installActionHandlers, type ActionHandlers } from "../../workspace/actions/windowActions";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { activeTabId, createTabsModel, layoutOf } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import { installFrameShortcuts } from "./frameShortcuts";
import { attentionSession, createZenMode } from "./focusActions";
import { paneIds } from "../../workspace/panes/workspaceLayout";
import { leftSidebar, useAgenticLayout } from "../../workspace/layout/agenticLayout";
import { useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { useChatStore } from "../../features/chat";
import { LOCAL_KEYS } from "../../platform/localState";
import { frameVeto, isPaneSwapDisabled, type VetoView } from "./shortcutRules";

vi.mock("../../features/terminal/engine", () => ({ getSelection: () => null, clearFocusedTerminal: () => false }));

const port: TerminalPort = { dispose: () => {}, whenReady: async () => {}, submit: () => true, sleep: async () => {} };

function setup() {
  const tabs = createTabsModel({ terminal: port });
  useSpacesStore.setState({ activeId: "s1" });
  tabs.getState().setActiveSpaceForNewTabs("s1");
  const host = {
    tabs,
    guards: { model: () => tabs.getState(), paneBusy: async () => false, setSpaceLastCwd: () => {}, destroyWindow: async () => {} },
    settingsOpen: () => false,
    toggleSidebar: vi.fn(),
    openSpaces: vi.fn(),
    openNewFile: vi.fn(),
    stepTabs: vi.fn(),
    stepSpaces: vi.fn(),
    toggleZen: vi.fn(),
  };
  const stop = installFrameShortcuts(host);
  return { tabs, host, stop, m: () => tabs.getState() };
}

// A key press on `target` (a terminal view by default); true when the frame took it.
function press(key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; code?: string; repeat?: boolean } = {}, target?: Element) {
  const event = new KeyboardEvent("keydown", {
    key,
    code: mods.code ?? "",
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    repeat: !!mods.repeat,
    bubbles: true,
    cancelable: true,
  });
  (target ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

let ctx: ReturnType<typeof setup>;
let terminalView: HTMLElement;
beforeEach(() => {
  usePreferencesStore.setState({ shortcuts: {} });
  ctx = setup();
  terminalView = document.createElement("div");
  terminalView.className = "terminal-view";
  document.body.append(terminalView);
});
afterEach(() => {
  ctx.stop();
  useSidePaneStore.setState({ bySession: {} });
  terminalView.remove();
  usePaletteStore.setState({ open: false });
});

describe("the frame's shortcuts on real key events", () => {
  test("Ctrl+digit numbers the tabs of the side pane's strip, not the chat before them; Ctrl+5 past the end changes nothing", () => {
    const ids = [ctx.m().newTab(), ctx.m().newTab(), ctx.m().newTab()];
    // The strip shows them in the order the user arranged them.
    for (const id of [ids[2], ids[0], ids[1]]) useSidePaneStore.getState().open("", id);
    expect(press("5", { ctrl: true })).toBe(true);
    expect(activeTabId(ctx.m())).toBe(ids[2]);
    expect(press("1", { ctrl: true })).toBe(true);
    expect(activeTabId(ctx.m())).toBe(ids[2]);
    expect(press("2", { ctrl: true })).toBe(true);
    expect(activeTabId(ctx.m())).toBe(ids[0]);
  });

  test("Shift bindings match by the key's place: Ctrl+Shift+] arrives as } and still steps the space", () => {
    useSpacesStore.setState({ spaces: [{ id: "s1" }, { id: "s2" }] as never, activeId: "s1" });
    expect(press("}", { ctrl: true, shift: true, code: "BracketRight" })).toBe(true);
    expect(useSpacesStore.getState().activeId).toBe("s2");
    expect(press("{", { ctrl: true, shift: true, code: "BracketLeft" })).toBe(true);
    expect(useSpacesStore.getState().activeId).toBe("s1");
    expect(press('"', { ctrl: true, shift: true, code: "Quote" })).toBe(true);
    expect(ctx.host.toggleZen).toHaveBeenCalledTimes(1);
  });

  test("Ctrl+G and Ctrl+B toggle their panels: a second press closes what the first opened", () => {
    const panel = () => ctx.m().tabs.find((t) => t.id === activeTabId(ctx.m()));
    for (const [key, view] of [
      ["g", "source-control"],
      ["b", "files"],
    ] as const) {
      expect(press(key, { ctrl: true })).toBe(true);
      expect(panel()).toMatchObject({ kind: "panel", view });
      expect(press(key, { ctrl: true })).toBe(true);
      expect(ctx.m().tabs.some((t) => t.kind === "panel" && t.view === view)).toBe(false);
    }
  });

  test("a held Ctrl+T opens one tab", () => {
    const before = ctx.m().tabs.length;
    press("t", { ctrl: true });
    press("t", { ctrl: true, repeat: true });
    expect(press("t", { ctrl: true, repeat: true })).toBe(false);
    expect(ctx.m().tabs.length).toBe(before + 1);
  });

  test("Ctrl+B inside a terminal passes through; Ctrl+Shift+B toggles the file tree there; Ctrl+B elsewhere toggles", () => {
    const filesShown = () => ctx.m().tabs.some((t) => t.kind === "panel" && t.view === "files");
    expect(press("b", { ctrl: true }, terminalView)).toBe(false);
    expect(filesShown()).toBe(false);
    expect(press("B", { ctrl: true, shift: true }, terminalView)).toBe(true);
    expect(filesShown()).toBe(true);
    expect(press("b", { ctrl: true })).toBe(true);
    expect(filesShown()).toBe(false);
    expect(ctx.host.toggleSidebar).not.toHaveBeenCalled();
  });

  test("Ctrl+Alt+ArrowRight in a one-pane terminal tab is not consumed and moves nothing", () => {
    ctx.m().newTab();
    const layout = JSON.stringify(ctx.m().tabs);
    expect(press("ArrowRight", { ctrl: true, alt: true }, terminalView)).toBe(false);
    expect(JSON.stringify(ctx.m().tabs)).toBe(layout);
  });

  test("tab.new rebound to Ctrl+Shift+Y: Ctrl+T does nothing, the new keys open; an empty list disables", () => {
    usePreferencesStore.setState({ shortcuts: { "tab.new": [{ key: "y", ctrl: true, shift: true }] } });
    const before = ctx.m().tabs.length;
    expect(press("t", { ctrl: true })).toBe(false);
    expect(ctx.m().tabs.length).toBe(before);
    expect(press("Y", { ctrl: true, shift: true })).toBe(true);
    expect(ctx.m().tabs.length).toBe(before + 1);
    usePreferencesStore.setState({ shortcuts: { "tab.new": [] } });
    expect(press("Y", { ctrl: true, shift: true })).toBe(false);
    expect(ctx.m().tabs.length).toBe(before + 1);
  });

  test("Ctrl+P and Ctrl+Shift+P open the palette in its two modes", () => {
    expect(press("p", { ctrl: true })).toBe(true);
    expect(usePaletteStore.getState()).toMatchObject({ open: true, mode: "commands" });
    usePaletteStore.setState({ open: false });
    expect(press("P", { ctrl: true, shift: true })).toBe(true);
    expect(usePaletteStore.getState()).toMatchObject({ open: true, mode: "content" });
  });

  test("Ctrl+, dispatches the settings action; a key with no handler (agentic view) passes through", async () => {
    const seen = vi.fn();
    const stop = installActionHandlers({ "open-settings": seen } as unknown as ActionHandlers);
    expect(press(",", { ctrl: true })).toBe(true);
    await vi.waitFor(() => expect(seen).toHaveBeenCalledTimes(1));
    stop();
    expect(press("M", { ctrl: true, shift: true })).toBe(false);
  });
});

describe("attention, panes and zen", () => {
  test("Ctrl+Shift+W closes the focused workspace pane, and nothing with one pane", () => {
    const a = ctx.m().newTab();
    ctx.m().newTab();
    expect(press("W", { ctrl: true, shift: true })).toBe(true);
    expect(paneIds(layoutOf(ctx.m())).length).toBe(1);
    ctx.m().splitPaneWith(a, "row");
    expect(paneIds(layoutOf(ctx.m())).length).toBe(2);
    const tabs = ctx.m().tabs.length;
    expect(press("W", { ctrl: true, shift: true })).toBe(true);
    expect(paneIds(layoutOf(ctx.m())).length).toBe(1);
    // Closing the pane keeps its tabs.
    expect(ctx.m().tabs.length).toBe(tabs);
  });

  test("the chat to jump to: the first question, else the first permission request, of a chat that exists", () => {
    const known = (id: string) => id !== "gone";
    expect(attentionSession([{ sessionId: "gone" }, { sessionId: "q" }], [{ sessionId: "p" }], known)).toBe("q");
    expect(attentionSession([], [{ sessionId: "gone" }, { sessionId: "p" }], known)).toBe("p");
    expect(attentionSession([{ sessionId: "gone" }], [], known)).toBeNull();
  });

  test("Ctrl+Alt+Shift+→ shows the chat's side pane and Ctrl+Alt+Shift+← folds that same pane away", () => {
    useChatStore.setState({ activeSessionId: "c1" });
    const id = ctx.m().newTab();
    useSidePaneStore.getState().open("c1", id);
    useSidePaneStore.getState().setOpen("c1", false);
    expect(press("ArrowRight", { ctrl: true, alt: true, shift: true })).toBe(true);
    expect(useSidePaneStore.getState().get("c1").open).toBe(true);
    expect(press("ArrowLeft", { ctrl: true, alt: true, shift: true })).toBe(true);
    expect(useSidePaneStore.getState().get("c1").open).toBe(false);
  });

  test("zen mode folds the sidebar away and brings back what was shown", () => {
    let open = true;
    const zen = createZenMode({ get: () => open, set: (v) => (open = v) });
    zen();
    expect(open).toBe(false);
    zen();
    expect(open).toBe(true);
    open = false;
    zen();
    zen();
    expect(open).toBe(false);
  });
});

describe("the sidebar through the window's layout", () => {
  test("zen mode given the layout's handle folds and opens the stored layout's sidebar", () => {
    useAgenticLayout.setState({ isLeftSidebarOpen: true, activeRightView: "files" });
    const stored = () => JSON.parse(localStorage.getItem(LOCAL_KEYS.agenticLayout) ?? "null");
    const zen = createZenMode(leftSidebar);
    zen();
    expect([leftSidebar.get(), stored()]).toEqual([false, { isLeftSidebarOpen: false, activeRightView: "files" }]);
    zen();
    expect([leftSidebar.get(), stored().isLeftSidebarOpen]).toEqual([true, true]);
  });
});

describe("vetoes", () => {
  const view = (patch: Partial<VetoView> = {}): VetoView => ({
    activeKind: "terminal",
    paneCount: 1,
    blockTerminal: false,
    inTerminal: false,
    terminalSelectionEmpty: true,
    settingsOpen: false,
    ...patch,
  });
  test.each([
    ["pane.swapLeft", {}, false, true],
    ["pane.swapLeft", { paneCount: 2 }, false, false],
    ["pane.swapUp", { activeKind: "editor", paneCount: null }, false, true],
    ["editor.undo", {}, false, true],
    ["editor.undo", { activeKind: "editor", paneCount: null }, false, false],
    ["ai.askSelection", { inTerminal: true }, false, true],
    ["ai.askSelection", { inTerminal: true, terminalSelectionEmpty: false }, false, false],
    ["ai.askSelection", {}, false, false],
    ["terminal.clear", {}, false, true],
    ["terminal.clear", { inTerminal: true }, false, false],
    ["terminal.toggleInput", {}, false, true],
    ["blocks.next", { blockTerminal: true }, false, false],
    ["sidebar.toggle", { inTerminal: true }, false, true],
    ["sidebar.toggle", { inTerminal: true }, true, false],
    ["search.focus", { settingsOpen: true }, false, true],
    ["search.focus", {}, false, false],
    ["tab.new", { inTerminal: true }, false, false],
  ])("%s %j shift=%s → vetoed %s", (id, patch, shiftKey, vetoed) => {
    expect(frameVeto(id, { shiftKey }, view(patch))).toBe(vetoed);
  });

  test("only the four swaps depend on the pane count", () => {
    expect(isPaneSwapDisabled("pane.swapDown", 1)).toBe(true);
    expect(isPaneSwapDisabled("pane.swapDown", 3)).toBe(false);
    expect(isPaneSwapDisabled("pane.splitRight", null)).toBe(false);
  });
});
