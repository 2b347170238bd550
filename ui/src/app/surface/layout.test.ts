import { describe, expect, it } from "vitest";

import { DEFAULT_SIDE_PANE, sidePaneOps } from "../../workspace/layout/sidePaneStore";
import {
  afterSideTabClosed,
  backgroundLayers,
  onSessionSwitch,
  paneTakesActiveTab,
  shownRightView,
  shownSidePaneWidth,
  sidePaneBounds,
  workspaceDbId,
} from "./layout";

describe("side pane width", () => {
  const width = (
    rowWidth: number | null,
    kind: string,
    state: { width: number; customWidth?: boolean } = { width: 620 },
    windowWidth = 1200,
    view?: string,
  ) => {
    const { min, max } = sidePaneBounds({ kind, view } as never);
    return shownSidePaneWidth({ rowWidth, windowWidth, sidebarWidth: 216, state, min, max });
  };
  it.each([
    ["a preview tab in a 600 px row keeps its 420 px minimum", () => width(600, "preview"), 420],
    ["a terminal in an 800 px row gets half of it", () => width(800, "terminal"), 400],
    ["in the default window's 712 px row the pane yields so the chat keeps 360 px", () => width(712, "terminal"), 352],
    ["in a 600 px row the pane yields down to its own minimum", () => width(600, "terminal"), 280],
    ["a window narrower than the minimum + 280 keeps the minimum", () => width(400, "terminal"), 280],
    ["before measuring: window − sidebar, halved", () => width(null, "terminal", { width: 620 }, 1216), 500],
    ["a custom width is clamped to the tab's maximum", () => width(3000, "panel", { width: 800, customWidth: true }, 3000, "source-control"), 540],
    ["a custom width within bounds stands", () => width(2000, "editor", { width: 700, customWidth: true }), 700],
    ["a custom width larger than the room left is cut to it", () => width(1000, "editor", { width: 900, customWidth: true }), 640],
  ])("%s", (_name, run, want) => expect(run()).toBe(want));

  it("bounds per tab", () => {
    expect(sidePaneBounds({ kind: "new" })).toEqual({ min: 280, max: 900 });
    expect(sidePaneBounds({ kind: "panel", view: "search" } as never)).toEqual({ min: 280, max: 900 });
    expect(sidePaneBounds(null)).toEqual({ min: 280, max: 1400 });
  });
});

describe("closing and switching", () => {
  it("closing the last side tab returns to agentic unless a session tab of that chat is open", () => {
    const left = sidePaneOps.close(sidePaneOps.open(DEFAULT_SIDE_PANE, 3), 3);
    expect(afterSideTabClosed(left, [{ kind: "agentic" }], "c1")).toBe("activate-agentic");
    expect(afterSideTabClosed(left, [{ kind: "session", conversationId: "c1" }], "c1")).toBe("stay");
    expect(afterSideTabClosed(left, [{ kind: "session", conversationId: "c2" }], "c1")).toBe("activate-agentic");
    expect(afterSideTabClosed(sidePaneOps.open(DEFAULT_SIDE_PANE, 4), [], "c1")).toBe("stay");
  });
  it("switching back to a session restores its active side tab", () => {
    const s = sidePaneOps.focus(sidePaneOps.open(sidePaneOps.open(DEFAULT_SIDE_PANE, 3), 4), 3);
    expect(onSessionSwitch(s)).toEqual({ activate: 3 });
    expect(onSessionSwitch(sidePaneOps.setOpen(s, false))).toBe("agentic");
  });
  it("database workspace id", () => expect(workspaceDbId("/home/me/my proj.v2")).toBe("_home_me_my_proj_v2"));
});

describe("background behind the chat", () => {
  it.each([
    ["off", false, null],
    ["off", true, null],
    ["full", false, { backdropShown: true, wave: 1, dither: 1 }],
    ["full", true, { backdropShown: false, wave: 0, dither: 0.35 }],
    ["subtle", false, { backdropShown: true, wave: 0.35, dither: 0.4 }],
    ["subtle", true, { backdropShown: false, wave: 0, dither: 0.15 }],
    ["something else", false, { backdropShown: true, wave: 1, dither: 1 }],
  ])("%s, messages %s", (intensity, hasMessages, want) => expect(backgroundLayers(intensity, hasMessages)).toEqual(want));
});

describe("which tab the chat's side pane takes", () => {
  const pane = (tabs: number[]) => ({ ...DEFAULT_SIDE_PANE, tabs, open: tabs.length > 0 });
  const welcome = { id: 7, kind: "welcome" } as const;
  it.each([
    ["a tab the user moves to within the chat", { sessionId: "a", activeWs: 3 }, "a", welcome, { a: pane([3]) }, true],
    ["a tab made active before any chat arrived, held by no pane", { sessionId: null, activeWs: 7 }, "a", welcome, {}, true],
    ["a tab made active in the same moment the chat changed, held by no pane", { sessionId: "a", activeWs: 3 }, "b", welcome, { a: pane([3]) }, true],
    ["another chat's tab when switching chats", { sessionId: "a", activeWs: 7 }, "b", welcome, { a: pane([7]) }, false],
    ["the same tab on a later look, already held", { sessionId: "a", activeWs: 7 }, "a", welcome, { a: pane([7]) }, false],
    ["the chat tab itself", { sessionId: null, activeWs: 1 }, "a", { id: 1, kind: "agentic" }, {}, false],
    ["nothing without a chat", { sessionId: null, activeWs: 3 }, null, welcome, {}, false],
  ] as const)("%s", (_name, before, sessionId, tab, panes, want) => {
    expect(paneTakesActiveTab({ before, sessionId, tab: tab as { id: number; kind: "welcome" | "agentic" }, panes })).toBe(want);
  });
});

describe("the right view the side pane shows", () => {
  it.each([
    ["a files panel", true, { kind: "panel", view: "files" }, "files"],
    ["a source-control panel", true, { kind: "panel", view: "source-control" }, "source-control"],
    ["a database panel", true, { kind: "panel", view: "database" }, "database"],
    ["a panel with no layout view", true, { kind: "panel", view: "side-thread" }, null],
    ["an artifacts tab that is not a panel", true, { kind: "artifacts" }, null],
    ["a search panel in a closed pane", false, { kind: "panel", view: "search" }, null],
    ["no tab", true, null, null],
  ])("%s", (_name, open, tab, want) => expect(shownRightView(open as boolean, tab as never)).toBe(want));
});
