// Custom themes: the "themes" array of torvanel-custom-themes.json, and the theme files the
// user edits (one `<id>.torvanel-theme` per theme in the configuration folder's "themes").
import { emit, isDesktopHost, LazyStore, listen, type UnlistenFn } from "../../platform/host";
import { appConfigDir } from "../../platform/host/plugins/path";
import { STORE_FILES } from "../../platform/localState";
import type { Theme } from "./model";
import { validateTheme } from "./validate";

export const CUSTOM_THEMES_KEY = "themes";
export const CUSTOM_THEMES_CHANGED_EVENT = "torvanel://custom-themes-changed";
export const THEME_FILE_SUFFIX = ".torvanel-theme";

const store = new LazyStore(STORE_FILES.customThemes.path, { autoSave: STORE_FILES.customThemes.autoSave });

// Entries that are not valid themes are skipped: the store may have been edited by hand.
export function readCustomThemes(value: unknown): Theme[] {
  if (!Array.isArray(value)) return [];
  const themes: Theme[] = [];
  for (const entry of value) {
    const checked = validateTheme(entry);
    if (checked.ok && !themes.some((t) => t.id === checked.theme.id)) themes.push(checked.theme);
  }
  return themes;
}

export async function loadCustomThemes(): Promise<Theme[]> {
  if (!isDesktopHost()) return [];
  return readCustomThemes(await store.get<unknown>(CUSTOM_THEMES_KEY));
}

// Replaces the theme with the same id (or appends it), saves, and tells every window.
export async function saveCustomTheme(theme: Theme): Promise<void> {
  if (!isDesktopHost()) return;
  const themes = await loadCustomThemes();
  const at = themes.findIndex((t) => t.id === theme.id);
  if (at >= 0) themes[at] = theme;
  else themes.push(theme);
  await store.set(CUSTOM_THEMES_KEY, themes);
  await store.save();
  await emit(CUSTOM_THEMES_CHANGED_EVENT, { id: theme.id });
}

// Calls `reload` when the stored list changes or another window announces a change.
export function subscribeCustomThemes(reload: () => void): () => void {
  if (!isDesktopHost()) return () => {};
  const unlistens: UnlistenFn[] = [];
  let stopped = false;
  const keep = (u: UnlistenFn) => (stopped ? u() : unlistens.push(u));
  store.onKeyChange(CUSTOM_THEMES_KEY, () => reload()).then(keep, () => {});
  listen(CUSTOM_THEMES_CHANGED_EVENT, () => reload()).then(keep, () => {});
  return () => {
    stopped = true;
    unlistens.splice(0).forEach((u) => u());
  };
}

export async function themesFolder(): Promise<string> {
  return `${(await appConfigDir()).replace(/\/+$/, "")}/themes`;
}

export const themeFilePath = (folder: string, id: string) => `${folder}/${id}${THEME_FILE_SUFFIX}`;
export const isThemeFile = (path: string) => path.toLowerCase().endsWith(THEME_FILE_SUFFIX);

// The theme a "create" action starts from.
export function newCustomTheme(uuid: string = crypto.randomUUID()): Theme {
  const border = "rgba(255,255,255,0.08)";
  return {
    id: `my-theme-${uuid.slice(0, 8)}`,
    name: "My Theme",
    description: "Custom theme.",
    variants: {
      dark: {
        colors: {
          background: "#0d0d10",
          foreground: "#e8e8ea",
          card: "#15151a",
          cardForeground: "#e8e8ea",
          popover: "#15151a",
          popoverForeground: "#e8e8ea",
          primary: "#7dd3fc",
          primaryForeground: "#0d0d10",
          secondary: "#1c1c22",
          secondaryForeground: "#e8e8ea",
          muted: "#1c1c22",
          mutedForeground: "#a1a1aa",
          accent: "#1c1c22",
          accentForeground: "#e8e8ea",
          destructive: "#f87171",
          border,
          input: "rgba(255,255,255,0.12)",
          ring: "#7dd3fc",
          sidebar: "#0a0a0d",
          sidebarForeground: "#e8e8ea",
          sidebarPrimary: "#7dd3fc",
          sidebarPrimaryForeground: "#0d0d10",
          sidebarAccent: "#1c1c22",
          sidebarAccentForeground: "#e8e8ea",
          sidebarBorder: border,
          sidebarRing: "#7dd3fc",
          radius: "12px",
        },
        terminal: {
          background: "#0d0d10",
          foreground: "#e8e8ea",
          cursor: "#e8e8ea",
          cursorAccent: "#0d0d10",
          selection: "rgba(125,211,252,0.22)",
          fontFamily: "JetBrains Mono",
          fontWeight: "normal",
          fontSize: 14,
        },
      },
    },
  };
}
