// The theme record, the CSS variables a theme manages, and the editor scheme ids.
import { EDITOR_THEME_IDS } from "../../platform/settings/schema";

export const COLOR_KEYS = [
  "background",
  "foreground",
  "card",
  "cardForeground",
  "popover",
  "popoverForeground",
  "primary",
  "primaryForeground",
  "secondary",
  "secondaryForeground",
  "muted",
  "mutedForeground",
  "accent",
  "accentForeground",
  "destructive",
  "border",
  "input",
  "ring",
  "sidebar",
  "sidebarForeground",
  "sidebarPrimary",
  "sidebarPrimaryForeground",
  "sidebarAccent",
  "sidebarAccentForeground",
  "sidebarBorder",
  "sidebarRing",
  "radius",
] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];

export const TERMINAL_COLOR_KEYS = ["background", "foreground", "cursor", "cursorAccent", "selection"] as const;
export type TerminalColorKey = (typeof TERMINAL_COLOR_KEYS)[number];

export const ANSI_NAMES = [
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
  "bright-black",
  "bright-red",
  "bright-green",
  "bright-yellow",
  "bright-blue",
  "bright-magenta",
  "bright-cyan",
  "bright-white",
] as const;

export interface ThemeTerminal {
  background?: string;
  foreground?: string;
  cursor?: string;
  cursorAccent?: string;
  selection?: string;
  fontFamily?: string;
  fontWeight?: string;
  fontSize?: number;
  ansi?: string[];
}

export interface ThemeVariant {
  colors: Partial<Record<ColorKey, string>>;
  terminal?: ThemeTerminal;
}

export interface Theme {
  id: string;
  name: string;
  author?: string;
  description?: string;
  editorTheme?: { light?: string; dark?: string };
  variants: { dark?: ThemeVariant; light?: ThemeVariant };
}

export type ThemeMode = "system" | "light" | "dark";
export const THEME_MODES: readonly ThemeMode[] = ["system", "light", "dark"];

export const kebab = (key: string) => key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
export const colorVar = (key: ColorKey) => `--${kebab(key)}`;
export const terminalVar = (key: TerminalColorKey) => `--terminal-${kebab(key)}`;
export const ansiVar = (index: number) => `--terminal-ansi-${ANSI_NAMES[index]}`;

// Every variable a theme may set: applying a theme first removes all of them.
export const MANAGED_VARIABLES: readonly string[] = [
  ...COLOR_KEYS.map(colorVar),
  ...TERMINAL_COLOR_KEYS.map(terminalVar),
  ...ANSI_NAMES.map((_, i) => ansiVar(i)),
];

// The editor colour schemes are the ids the settings accept for `editorTheme`.
export const EDITOR_SCHEME_IDS = EDITOR_THEME_IDS;
export type EditorSchemeId = (typeof EDITOR_SCHEME_IDS)[number];
export const isEditorScheme = (id: unknown): id is EditorSchemeId => typeof id === "string" && (EDITOR_SCHEME_IDS as readonly string[]).includes(id);

// The variant a theme paints with: the dark one, else the light one.
export const activeVariant = (theme: Theme | undefined): ThemeVariant | undefined => theme?.variants.dark ?? theme?.variants.light;
