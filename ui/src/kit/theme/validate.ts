// Reading a theme from untrusted JSON (theme files, the custom-theme store). The first
// failure wins; the messages are shown to the user as they are.
import { COLOR_KEYS, TERMINAL_COLOR_KEYS, type Theme, type ThemeTerminal, type ThemeVariant } from "./model";

export type ThemeCheck = { ok: true; theme: Theme } | { ok: false; error: string };

const ID_PATTERN = /^[a-z0-9][a-z0-9-]{1,63}$/;
const FONT_SIZE = { min: 8, max: 32 } as const;
const WEIGHTS = new Set(["normal", "bold", "100", "200", "300", "400", "500", "600", "700", "800", "900"]);
const COLOR_KEY_SET: ReadonlySet<string> = new Set(COLOR_KEYS);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isFilled = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

class Invalid extends Error {}
const invalid = (message: string): never => {
  throw new Invalid(message);
};

function readTerminal(path: string, value: unknown): ThemeTerminal {
  if (!isObject(value)) invalid(`${path} must be an object`);
  const raw = value as Record<string, unknown>;
  const terminal: ThemeTerminal = {};
  for (const key of TERMINAL_COLOR_KEYS) {
    if (!(key in raw)) continue;
    if (typeof raw[key] !== "string") invalid(`${path}.${key} must be a string`);
    terminal[key] = raw[key] as string;
  }
  if ("fontFamily" in raw) {
    if (!isFilled(raw.fontFamily)) invalid(`${path}.fontFamily must be a non-empty string`);
    terminal.fontFamily = (raw.fontFamily as string).trim();
  }
  if ("fontWeight" in raw) {
    if (typeof raw.fontWeight !== "string" || !WEIGHTS.has(raw.fontWeight)) invalid(`${path}.fontWeight must be normal, bold, or a weight from 100 to 900`);
    terminal.fontWeight = raw.fontWeight as string;
  }
  if ("fontSize" in raw) {
    const size = raw.fontSize;
    if (typeof size !== "number" || !Number.isInteger(size) || size < FONT_SIZE.min || size > FONT_SIZE.max)
      invalid(`${path}.fontSize must be an integer from ${FONT_SIZE.min} to ${FONT_SIZE.max}`);
    terminal.fontSize = size as number;
  }
  if ("ansi" in raw) {
    const ansi = raw.ansi;
    if (!Array.isArray(ansi) || ansi.length !== 16) invalid(`${path}.ansi must be an array of 16 strings`);
    (ansi as unknown[]).forEach((entry, i) => {
      if (typeof entry !== "string") invalid(`${path}.ansi[${i}] must be a string`);
    });
    terminal.ansi = [...(ansi as string[])];
  }
  return terminal;
}

function readVariant(path: string, value: unknown): ThemeVariant {
  if (!isObject(value)) invalid(`${path} must be an object`);
  const raw = value as Record<string, unknown>;
  if (!isObject(raw.colors)) invalid(`${path}.colors must be an object`);
  const colors: ThemeVariant["colors"] = {};
  for (const [key, color] of Object.entries(raw.colors as Record<string, unknown>)) {
    if (!COLOR_KEY_SET.has(key)) invalid(`${path}.colors.${key} is not a recognized color key`);
    if (!isFilled(color)) invalid(`${path}.colors.${key} must be a non-empty string`);
    colors[key as keyof ThemeVariant["colors"]] = color as string;
  }
  const variant: ThemeVariant = { colors };
  if ("terminal" in raw) variant.terminal = readTerminal(`${path}.terminal`, raw.terminal);
  return variant;
}

function readTheme(value: unknown): Theme {
  if (!isObject(value)) invalid("Theme must be a JSON object");
  const raw = value as Record<string, unknown>;
  if (typeof raw.id !== "string" || !ID_PATTERN.test(raw.id)) invalid("id must be a kebab-case string (a-z, 0-9, -)");
  if (!isFilled(raw.name)) invalid("name must be a non-empty string");
  if (!isObject(raw.variants)) invalid("variants must be an object");
  const variants = raw.variants as Record<string, unknown>;
  const dark = "dark" in variants ? readVariant("variants.dark", variants.dark) : undefined;
  const light = "light" in variants ? readVariant("variants.light", variants.light) : undefined;
  if (!dark && !light) invalid("variants must contain at least one of: light, dark");

  // The interface is always dark: a light-only theme paints with its light variant.
  const theme: Theme = { id: raw.id as string, name: (raw.name as string).trim(), variants: { dark: dark ?? light } };
  if (light) theme.variants.light = light;
  if (typeof raw.author === "string") theme.author = raw.author;
  if (typeof raw.description === "string") theme.description = raw.description;
  if (isObject(raw.editorTheme)) {
    const editor: Theme["editorTheme"] = {};
    if (typeof raw.editorTheme.light === "string") editor.light = raw.editorTheme.light;
    if (typeof raw.editorTheme.dark === "string") editor.dark = raw.editorTheme.dark;
    if (editor.light !== undefined || editor.dark !== undefined) theme.editorTheme = editor;
  }
  return theme;
}

export function validateTheme(value: unknown): ThemeCheck {
  try {
    return { ok: true, theme: readTheme(value) };
  } catch (error) {
    if (error instanceof Invalid) return { ok: false, error: error.message };
    throw error;
  }
}

export function parseTheme(text: string): ThemeCheck {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { ok: false, error: error instanceof Error && error.message ? error.message : "invalid JSON" };
  }
  return validateTheme(value);
}
