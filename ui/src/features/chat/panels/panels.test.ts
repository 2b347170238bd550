// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from "vitest";

import { openSettingsSection, settingsSectionOf, useSettingsPageStore } from "../../../workspace/settingsPage";
import { contextUsed, durationText, estimateTokens, lastActivityText, usedPercent } from "./contextRules";
import { selectionButtonPosition } from "./SelectionAskAi";

const NOW = new Date(2026, 5, 15, 12, 0, 0).getTime();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe("session context texts", () => {
  test.each([
    [NOW - 44 * S, "just now"],
    [NOW - 45 * S, "0m ago"],
    [NOW - 59 * M, "59m ago"],
    [NOW - 23 * H, "23h ago"],
    [NOW - 6 * D, "6d ago"],
    [new Date(2026, 2, 4, 7, 5).getTime(), "Mar 04 07:05"],
    [new Date(2025, 11, 24, 7, 5).getTime(), "Dec 24, 2025"],
    [0, "—"],
  ])("last activity at %d reads %s", (at, text) => expect(lastActivityText(at, NOW)).toBe(text));

  test.each([
    [59 * S, "59s"],
    [2 * M, "2m"],
    [2 * M + 5 * S, "2m 5s"],
    [3 * H, "3h"],
    [3 * H + 4 * M + 59 * S, "3h 4m"],
    [2 * D + 5 * H, "2d 5h"],
    [-1, "—"],
  ])("duration %d reads %s", (ms, text) => expect(durationText(ms)).toBe(text));

  test("the context used is the last input, else ceil(characters / 4) over texts, reasoning and tool JSON", () => {
    const messages = [
      { parts: [{ type: "text", text: "abcde" }] },
      { parts: [{ type: "reasoning", text: "xy" }, { type: "tool-read_file", input: { p: 1 }, output: "ok" }, { type: "step-start" }] },
    ];
    expect(estimateTokens(messages)).toBe(Math.ceil((5 + 2 + 7 + 4) / 4));
    expect(contextUsed(250_000, messages)).toBe(250_000);
    expect(contextUsed(0, messages)).toBe(5);
    expect([usedPercent(250_000, 1_000_000), usedPercent(2_000_000, 1_000_000), usedPercent(5, 0)]).toEqual([25, 100, 0]);
  });
});

describe("settings sections", () => {
  afterEach(() => useSettingsPageStore.setState({ openHandler: null, activeSection: "general", open: false }));
  test.each([
    ["themes", "appearance"],
    ["editor", "appearance"],
    ["agents", "notifications"],
    ["extensions", "mcp"],
    ["memory", "memory"],
    ["bogus", "general"],
    [null, "general"],
  ])("%s opens %s", (given, section) => expect(settingsSectionOf(given)).toBe(section));

  test("with a handler the handler opens the section; without one the dialog's store opens", () => {
    const handler = vi.fn();
    useSettingsPageStore.getState().setOpenHandler(handler);
    openSettingsSection("themes");
    expect(handler).toHaveBeenCalledWith("appearance");
    expect(useSettingsPageStore.getState()).toMatchObject({ activeSection: "appearance", open: false });
    useSettingsPageStore.getState().setOpenHandler(null);
    openSettingsSection("bogus");
    expect(useSettingsPageStore.getState()).toMatchObject({ activeSection: "general", open: true });
  });
});

describe("selection button", () => {
  test("32 px above the point, centred, and kept 8 px inside the window", () => {
    const vp = { width: 800, height: 600 };
    expect(selectionButtonPosition(400, 300, vp)).toEqual({ left: 345, top: 268 });
    expect(selectionButtonPosition(10, 10, vp)).toEqual({ left: 8, top: 8 });
    expect(selectionButtonPosition(799, 300, vp)).toEqual({ left: 682, top: 268 });
  });
});
