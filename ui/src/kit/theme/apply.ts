// Painting a theme onto the document, and the choices that follow from the active theme.
import { BUILTIN_THEMES, DEFAULT_THEME } from "./builtins";
import {
  activeVariant,
  ANSI_NAMES,
  ansiVar,
  colorVar,
  isEditorScheme,
  MANAGED_VARIABLES,
  TERMINAL_COLOR_KEYS,
  terminalVar,
  type ColorKey,
  type EditorSchemeId,
  type Theme,
} from "./model";

// Removes every managed variable, then sets those the theme's variant defines, so nothing of
// an earlier theme survives where the new one is silent.
export function applyTheme(theme: Theme | undefined, root: HTMLElement = document.documentElement): void {
  const style = root.style;
  for (const name of MANAGED_VARIABLES) style.removeProperty(name);
  const variant = activeVariant(theme);
  if (!variant) return;
  for (const [key, value] of Object.entries(variant.colors)) {
    if (value !== undefined) style.setProperty(colorVar(key as ColorKey), value);
  }
  const terminal = variant.terminal;
  if (!terminal) return;
  for (const key of TERMINAL_COLOR_KEYS) {
    const value = terminal[key];
    if (value !== undefined) style.setProperty(terminalVar(key), value);
  }
  const ansi = terminal.ansi ?? [];
  for (let i = 0; i < Math.min(ansi.length, ANSI_NAMES.length); i++) style.setProperty(ansiVar(i), ansi[i]);
}

// Custom themes first, then the built-ins, else the default.
export function resolveTheme(id: string | null | undefined, customThemes: readonly Theme[]): Theme {
  if (id) {
    const found = customThemes.find((t) => t.id === id) ?? BUILTIN_THEMES.find((t) => t.id === id);
    if (found) return found;
  }
  return DEFAULT_THEME;
}

export interface TerminalFont {
  fontFamily: string;
  fontWeight: string;
  fontSize: number;
}

// The theme's terminal font where it sets one (its dark block, else its light one), else the settings.
export function themeFontOverride(terminalDefaults: TerminalFont, theme: Theme | undefined): TerminalFont {
  const block = theme?.variants.dark?.terminal ?? theme?.variants.light?.terminal;
  return {
    fontFamily: block?.fontFamily ?? terminalDefaults.fontFamily,
    fontWeight: block?.fontWeight ?? terminalDefaults.fontWeight,
    fontSize: block?.fontSize ?? terminalDefaults.fontSize,
  };
}

// An explicit setting is used as is; "auto" follows the active theme's editor scheme. An id
// that names no scheme falls back to atomone.
export function editorSchemeFor(editorTheme: string, themeId: string, customThemes: readonly Theme[]): EditorSchemeId {
  let id: string;
  if (editorTheme !== "auto") {
    id = editorTheme;
  } else {
    const wanted = resolveTheme(themeId, customThemes).editorTheme;
    const named = wanted?.dark ?? wanted?.light;
    id = isEditorScheme(named) ? named : "torvanel";
  }
  return isEditorScheme(id) ? id : "atomone";
}
