import { describe, expect, test } from "vitest";

import { canChooseStep, setupKeyAction, setupSummary } from "./setupSteps";

describe("setup keys", () => {
  // [key, in a text field, step, browser sign-in running, action]
  test.each([
    ["Escape", false, 0, false, "skip"],
    ["Escape", true, 2, false, "skip"],
    ["Escape", false, 0, true, null],
    ["Backspace", true, 2, false, null],
    ["Backspace", false, 2, false, "back"],
    ["Backspace", false, 0, false, null],
    ["Enter", true, 2, false, null],
    ["Enter", false, 0, false, "next"],
    ["Enter", false, 4, false, "finish"],
    ["a", false, 1, false, null],
  ] as const)("%s (text field %s, step %i, flow %s) → %s", (key, inField, step, flow, action) => {
    expect(setupKeyAction(key, inField, step, flow)).toBe(action);
  });

  test("only the current and earlier steps can be chosen", () => {
    expect([0, 1, 2, 3, -1].map((t) => canChooseStep(t, 2))).toEqual([true, true, true, false, false]);
  });
});

describe("setup summary", () => {
  test("names the account and WebGL only when they are so", () => {
    expect(setupSummary({ signedIn: false, webgl: false, workspacePath: "  ", themeId: null, vimMode: false })).toEqual([
      ["Account", "Not signed in"],
      ["Environment", "Git Engine · Pseudo-Terminal"],
      ["Workspace Root", "~/Projects"],
      ["Editor Setup", "Obsidian Signature · Standard Keymaps"],
    ]);
    expect(setupSummary({ signedIn: true, webgl: true, workspacePath: "~/code", themeId: "kanagawa", vimMode: true })).toEqual([
      ["Account", "Connected to Torvanel Studio"],
      ["Environment", "Git Engine · Pseudo-Terminal · WebGL Hardware Accelerated"],
      ["Workspace Root", "~/code"],
      ["Editor Setup", "Kanagawa Wave · Vim Modal"],
    ]);
  });
});
