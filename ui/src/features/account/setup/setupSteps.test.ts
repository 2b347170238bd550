// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";

import { applyTheme, BUILTIN_THEMES, editorSchemeFor, resolveTheme } from "../../../kit/theme";
import { canChooseStep, SETUP_THEMES, setupKeyAction, setupSummary } from "./setupSteps";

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

describe("offered themes", () => {
  // Every id a view offers (the setup's cards; the Appearance page, the palette and the slash
  // command list the built-ins) must be a theme of its own, not the fallback.
  const offered = [...SETUP_THEMES.map((t) => t.id), ...BUILTIN_THEMES.map((t) => t.id)];
  test.each(offered)("%s resolves to itself and paints its own background", (id) => {
    const theme = resolveTheme(id, []);
    expect(theme.id).toBe(id);
    const root = document.createElement("div");
    applyTheme(theme, root);
    expect(root.style.getPropertyValue("--background")).toBe(theme.variants.dark?.colors.background);
  });

  test("no two built-ins share an id or a background", () => {
    expect(new Set(BUILTIN_THEMES.map((t) => t.id)).size).toBe(BUILTIN_THEMES.length);
    expect(new Set(BUILTIN_THEMES.map((t) => t.variants.dark?.colors.background)).size).toBe(BUILTIN_THEMES.length);
  });

  test.each([
    ["tokyo-night", "tokyo-night"],
    ["kanagawa", "kanagawa"],
    ["catppuccin-mocha", "catppuccin-mocha"],
    ["torvanel-mid", "torvanel"],
  ])("theme %s on auto picks the editor scheme %s", (id, scheme) => {
    expect(editorSchemeFor("auto", id, [])).toBe(scheme);
  });
});
