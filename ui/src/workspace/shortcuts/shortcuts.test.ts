import { describe, expect, test } from "vitest";

import { formatBinding, parseBinding, readOverrides, shortcutConflicts, shortcutLabel, type ShortcutOverrides } from "./bindings";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { currentShortcutContext, matchShortcut } from "./dispatch";

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean; code?: string; repeat?: boolean } = {}) => ({
  key: k,
  code: mods.code ?? "",
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
  metaKey: !!mods.meta,
  repeat: !!mods.repeat,
});

describe("matching a key press to the first definition", () => {
  const linux = { overrides: {}, mac: false };
  const mac = { overrides: {}, mac: true };
  test.each([
    ["Ctrl+P", key("p", { ctrl: true }), linux, "commandPalette.open"],
    ["Ctrl+Shift+P (key reads upper case)", key("P", { ctrl: true, shift: true }), linux, "commandPalette.content"],
    ["Cmd+P on macOS", key("p", { meta: true }), mac, "commandPalette.open"],
    ["Ctrl+P on macOS is not Mod", key("p", { ctrl: true }), mac, null],
    ["Ctrl+5 is a digit jump", key("5", { ctrl: true }), linux, "tab.selectByIndex"],
    ["Ctrl+0 is zoom reset, not a jump", key("0", { ctrl: true }), linux, "view.zoomReset"],
    ["held Ctrl+= repeats", key("=", { ctrl: true, repeat: true }), linux, "view.zoomIn"],
    ["held Ctrl+T does not", key("t", { ctrl: true, repeat: true }), linux, null],
    ["Ctrl+Shift+_ zooms out", key("_", { ctrl: true, shift: true }), linux, "view.zoomOut"],
    ["Ctrl+Shift++ zooms in", key("+", { ctrl: true, shift: true }), linux, "view.zoomIn"],
    ["Ctrl+Tab is Ctrl on macOS too", key("Tab", { ctrl: true }), mac, "tab.next"],
    ["Ctrl+Shift+Space", key(" ", { ctrl: true, shift: true }), linux, "space.quickSwitch"],
    ["the swap shadows the workspace split", key("ArrowRight", { ctrl: true, alt: true }), linux, "pane.swapRight"],
    ["Alt+Backslash by key code when Alt gives another character", key("«", { alt: true, code: "Backslash" }), linux, "editor.aiComplete"],
    ["Alt+Shift+F by key code", key("Ï", { alt: true, shift: true, code: "KeyF" }), linux, "editor.formatDocument"],
    ["no code fallback without Alt or Shift", key("ü", { ctrl: true, code: "KeyP" }), linux, null],
    ["Ctrl+Shift+] arrives as }", key("}", { ctrl: true, shift: true, code: "BracketRight" }), linux, "space.next"],
    ["Ctrl+Shift+' arrives as a double quote", key('"', { ctrl: true, shift: true, code: "Quote" }), linux, "view.zenMode"],
    ["Ctrl+Shift+Tab arrives unidentified with the Tab code", key("Unidentified", { ctrl: true, shift: true, code: "Tab" }), linux, "tab.prev"],
    ["an extra modifier never matches", key("p", { ctrl: true, alt: true }), linux, null],
    ["Cmd+K clears on macOS", key("k", { meta: true }), mac, "terminal.clear"],
    ["and is unbound elsewhere", key("k", { ctrl: true }), linux, null],
  ])("%s", (_name, event, context, id) => {
    expect(matchShortcut(event, context)).toBe(id);
  });

  test("a user list replaces every default of its id; an empty list disables it", () => {
    const overrides = readOverrides({ "tab.new": [{ key: "y", ctrl: true, shift: true }], "tab.close": [] });
    const context = { overrides, mac: false };
    expect(matchShortcut(key("t", { ctrl: true }), context)).toBeNull();
    expect(matchShortcut(key("Y", { ctrl: true, shift: true }), context)).toBe("tab.new");
    expect(matchShortcut(key("w", { ctrl: true }), context)).toBeNull();
  });

  // The table is compiled once per set of bindings and keys are turned away by their modifiers
  // first: a bare-key binding must still be found, and a changed setting must be read again.
  test("the stored setting decides from key to key, bare keys included", () => {
    const before = usePreferencesStore.getState().shortcuts;
    try {
      usePreferencesStore.setState({ shortcuts: { "tab.new": [{ key: "F5" }], "search.focus": [{ key: "x", shift: true }] } });
      expect(matchShortcut(key("F5"), currentShortcutContext())).toBe("tab.new");
      expect(matchShortcut(key("X", { shift: true }), currentShortcutContext())).toBe("search.focus");
      expect(matchShortcut(key("t", { ctrl: true }), currentShortcutContext())).toBeNull();
      usePreferencesStore.setState({ shortcuts: {} });
      expect(matchShortcut(key("F5"), currentShortcutContext())).toBeNull();
      expect(matchShortcut(key("X", { shift: true }), currentShortcutContext())).toBeNull();
      expect(matchShortcut(key("t", { ctrl: true }), currentShortcutContext())).toBe("tab.new");
    } finally {
      usePreferencesStore.setState({ shortcuts: before });
    }
  });

  test("unreadable stored bindings are dropped; a value that is not a list keeps the defaults", () => {
    const overrides = readOverrides({ "tab.new": [{ key: "" }, 5, { key: "n", ctrl: "yes", alt: true }], "tab.close": "Mod+q", "no.such": [{ key: "x" }] });
    expect(overrides).toEqual({ "tab.new": [{ key: "n", alt: true }] });
    expect(readOverrides("junk")).toEqual({});
  });
});

describe("labels", () => {
  test.each([
    ["Mod+Shift+p", false, ["Ctrl", "Shift", "P"]],
    ["Mod+Shift+p", true, ["⇧", "⌘", "P"]],
    ["Ctrl+Alt+Shift+Meta+ArrowLeft", true, ["⌃", "⌥", "⇧", "⌘", "←"]],
    ["Meta+ArrowUp", false, ["Win", "↑"]],
    ["Ctrl+Space", false, ["Ctrl", "Space"]],
    ["Alt+Backslash", false, ["Alt", "\\"]],
    ["Mod+Shift++", false, ["Ctrl", "Shift", "+"]],
    ["Mod+Tab", false, ["Ctrl", "Tab"]],
  ])("%s (macOS %s)", (written, mac, parts) => {
    expect(formatBinding(parseBinding(written, mac), mac)).toEqual(parts);
  });

  test("a label is the first binding, user bindings first; none when disabled", () => {
    const overrides: ShortcutOverrides = { "search.focus": [{ key: "g", alt: true }], "tab.new": [] };
    expect(shortcutLabel("sidebar.toggle", {}, false)).toBe("Ctrl B");
    expect(shortcutLabel("search.focus", {}, false, "+")).toBe("Ctrl+F");
    expect(shortcutLabel("search.focus", {}, true, "")).toBe("⌘F");
    expect(shortcutLabel("search.focus", overrides, false, "+")).toBe("Alt+G");
    expect(shortcutLabel("tab.new", overrides, false)).toBe("");
    expect(shortcutLabel("view.toggleWordWrap", {}, false)).toBe("");
  });
});

describe("conflicts", () => {
  test("the defaults share only the swap/workspace-split keys; a rebinding adds and removes conflicts", () => {
    const summary = (overrides: ShortcutOverrides) => shortcutConflicts(overrides, false).map((c) => `${c.winner} > ${c.shadowed.join(",")}`);
    expect(summary({})).toEqual(["pane.swapRight > workspacePane.splitRight", "pane.swapDown > workspacePane.splitDown"]);
    expect(
      summary({
        "workspacePane.splitRight": [{ key: "\\", ctrl: true, alt: true }],
        "ai.toggle": [{ key: "p", ctrl: true }],
      }),
    ).toEqual(["pane.swapDown > workspacePane.splitDown", "commandPalette.open > ai.toggle"]);
  });
});
