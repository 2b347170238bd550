// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";

import { applyTheme, editorSchemeFor, themeFontOverride } from "./apply";
import { BUILTIN_THEMES } from "./builtins";
import { MANAGED_VARIABLES, type Theme } from "./model";
import { parseTheme, validateTheme } from "./validate";

const good = () => ({
  id: "ocean-deep",
  name: " Ocean ",
  variants: { dark: { colors: { background: "#001", primary: "#0af" }, terminal: { cursor: "#fff", fontSize: 14 } } },
});
const withTerminal = (terminal: Record<string, unknown>) => ({ ...good(), variants: { dark: { colors: {}, terminal } } });
const ansi15 = Array.from({ length: 15 }, () => "#000");

describe("validateTheme", () => {
  const rows: Array<[string, unknown, string]> = [
    ["not an object", [], "Theme must be a JSON object"],
    ["a one-character id", { ...good(), id: "a" }, "id must be a kebab-case string (a-z, 0-9, -)"],
    ["upper case in the id", { ...good(), id: "Ocean" }, "id must be a kebab-case string (a-z, 0-9, -)"],
    ["a blank name", { ...good(), name: "  " }, "name must be a non-empty string"],
    ["variants not an object", { ...good(), variants: [] }, "variants must be an object"],
    ["a variant not an object", { ...good(), variants: { dark: 3 } }, "variants.dark must be an object"],
    ["colors not an object", { ...good(), variants: { dark: { colors: "x" } } }, "variants.dark.colors must be an object"],
    ["an unknown colour key", { ...good(), variants: { dark: { colors: { glow: "#fff" } } } }, "variants.dark.colors.glow is not a recognized color key"],
    ["an empty colour", { ...good(), variants: { light: { colors: { primary: "" } } } }, "variants.light.colors.primary must be a non-empty string"],
    ["terminal not an object", withTerminal(null as never), "variants.dark.terminal must be an object"],
    ["a cursor that is not a string", withTerminal({ cursor: 1 }), "variants.dark.terminal.cursor must be a string"],
    ["a blank font family", withTerminal({ fontFamily: " " }), "variants.dark.terminal.fontFamily must be a non-empty string"],
    ["a bad weight", withTerminal({ fontWeight: "950" }), "variants.dark.terminal.fontWeight must be normal, bold, or a weight from 100 to 900"],
    ["font size 7", withTerminal({ fontSize: 7 }), "variants.dark.terminal.fontSize must be an integer from 8 to 32"],
    ["font size 33", withTerminal({ fontSize: 33 }), "variants.dark.terminal.fontSize must be an integer from 8 to 32"],
    ["font size 14.5", withTerminal({ fontSize: 14.5 }), "variants.dark.terminal.fontSize must be an integer from 8 to 32"],
    ["ansi of 15", withTerminal({ ansi: ansi15 }), "variants.dark.terminal.ansi must be an array of 16 strings"],
    ["a non-string ansi entry", withTerminal({ ansi: [...ansi15.slice(0, 3), 7, ...ansi15.slice(3)] }), "variants.dark.terminal.ansi[3] must be a string"],
    ["no variant at all", { ...good(), variants: {} }, "variants must contain at least one of: light, dark"],
  ];
  test.each(rows)("%s", (_what, value, message) => {
    expect(validateTheme(value)).toEqual({ ok: false, error: message });
  });

  test("a valid theme keeps its members, trimmed; a light-only theme is used as dark", () => {
    const ok = validateTheme({ ...good(), author: "me", editorTheme: { dark: "nord", light: 3 } });
    expect(ok.ok && ok.theme).toMatchObject({ id: "ocean-deep", name: "Ocean", author: "me", editorTheme: { dark: "nord" } });
    const light = { colors: { background: "#fff" }, terminal: { fontFamily: "  Iosevka " } };
    const lightOnly = validateTheme({ ...good(), variants: { light } });
    expect(lightOnly.ok).toBe(true);
    if (lightOnly.ok) {
      expect(lightOnly.theme.variants.dark?.colors).toEqual({ background: "#fff" });
      expect(lightOnly.theme.variants.dark?.terminal?.fontFamily).toBe("Iosevka");
    }
  });

  test("parseTheme reports the parser's message for broken JSON", () => {
    const broken = parseTheme('{"id": "x",');
    expect(broken.ok).toBe(false);
    if (!broken.ok) expect(broken.error.length).toBeGreaterThan(0);
    expect(parseTheme(JSON.stringify(good())).ok).toBe(true);
  });

  test("the built-in themes validate as they are", () => {
    for (const theme of BUILTIN_THEMES) expect(validateTheme(JSON.parse(JSON.stringify(theme)))).toEqual({ ok: true, theme });
  });
});

describe("applying themes", () => {
  test("applying A then B leaves no variable of A that B omits", () => {
    const root = document.createElement("div");
    const [a] = BUILTIN_THEMES; // sets a terminal background and all 16 ANSI colours
    const b: Theme = { id: "bare", name: "Bare", variants: { dark: { colors: { primary: "#123456" }, terminal: { ansi: ["#010101"] as never } } } };
    applyTheme(a, root);
    expect(root.style.getPropertyValue("--terminal-background")).toBe("#060613");
    expect(root.style.getPropertyValue("--sidebar-primary-foreground")).toBe("#ffffff");
    applyTheme(b, root);
    const left = MANAGED_VARIABLES.filter((v) => root.style.getPropertyValue(v) !== "");
    expect(left).toEqual(["--primary", "--terminal-ansi-black"]);
    applyTheme(undefined, root);
    expect(MANAGED_VARIABLES.filter((v) => root.style.getPropertyValue(v) !== "")).toEqual([]);
  });

  test("the torvanel-dark theme leaves the terminal background to the stylesheet", () => {
    const root = document.createElement("div");
    applyTheme(BUILTIN_THEMES[2], root);
    expect(root.style.getPropertyValue("--terminal-background")).toBe("");
    expect(root.style.getPropertyValue("--terminal-ansi-bright-magenta")).toBe("#c084fc");
  });
});

describe("editor scheme and terminal font", () => {
  const custom: Theme[] = [
    { id: "mine", name: "Mine", editorTheme: { dark: "no-such-scheme" }, variants: { dark: { colors: {} } } },
    { id: "lit", name: "Lit", editorTheme: { light: "dracula" }, variants: { dark: { colors: {} } } },
  ];
  test.each([
    ["auto", "torvanel", "torvanel"],
    ["auto", "mine", "torvanel"],
    ["auto", "lit", "dracula"],
    ["auto", "unknown-theme", "torvanel"],
    ["nord", "mine", "nord"],
    ["no-such-scheme", "torvanel", "atomone"],
  ])("setting %s with theme %s gives %s", (setting, themeId, scheme) => {
    expect(editorSchemeFor(setting, themeId, custom)).toBe(scheme);
  });

  test("the theme's terminal font wins field by field", () => {
    const defaults = { fontFamily: "", fontWeight: "normal", fontSize: 14 };
    const theme: Theme = { id: "f", name: "F", variants: { dark: { colors: {}, terminal: { fontSize: 18 } } } };
    expect(themeFontOverride(defaults, theme)).toEqual({ fontFamily: "", fontWeight: "normal", fontSize: 18 });
    expect(themeFontOverride(defaults, undefined)).toEqual(defaults);
  });
});
