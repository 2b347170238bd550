// The theme provider: the mode and theme id (shadowed in local storage so the first frame is
// already painted right), the custom themes, previews, and the background image layer.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type Context, type ReactNode } from "react";

import { LOCAL_KEYS, readLocal, readLocalWithLegacy, writeLocal } from "../../platform/localState";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { setters } from "../../platform/settings/store";
import { setCurrentTheme } from "./activeTheme";
import { applyTheme, resolveTheme } from "./apply";
import { BackgroundLayer } from "./BackgroundLayer";
import { BUILTIN_THEMES, DEFAULT_THEME, DEFAULT_THEME_ID } from "./builtins";
import { loadCustomThemes, subscribeCustomThemes } from "./customThemes";
import { THEME_MODES, type Theme, type ThemeMode } from "./model";
import { validateTheme } from "./validate";
import "./tokens.css";

export interface ThemeContextValue {
  mode: ThemeMode;
  resolvedMode: "dark";
  themeId: string;
  activeTheme: Theme;
  customThemes: Theme[];
  setMode(mode: ThemeMode): void;
  setThemeId(id: string): void;
  previewThemeId(id: string | null): void;
}

export const SET_THEME_EVENT = "torvanel:set-theme";
// The last custom theme painted, so that a custom theme is also right in the first frame,
// before the store is read.
export const CUSTOM_THEME_SHADOW = "torvanel-ui-theme-custom-shadow";

const noop = () => {};
const OUTSIDE: ThemeContextValue = {
  mode: "dark",
  resolvedMode: "dark",
  themeId: DEFAULT_THEME_ID,
  activeTheme: DEFAULT_THEME,
  customThemes: [],
  setMode: noop,
  setThemeId: noop,
  previewThemeId: noop,
};

// Shared through a global symbol, so separately loaded parts of the page meet one provider.
interface Shared {
  context: Context<ThemeContextValue>;
  outside: ThemeContextValue;
}
const SYMBOL = Symbol.for("torvanel.theme.context");
const registry = globalThis as unknown as Record<symbol, Shared | undefined>;
const shared: Shared = (registry[SYMBOL] ??= { context: createContext(OUTSIDE), outside: OUTSIDE });
export const ThemeContext = shared.context;

export const useTheme = () => useContext(ThemeContext);

const isMode = (v: unknown): v is ThemeMode => typeof v === "string" && (THEME_MODES as readonly string[]).includes(v);

export function readShadows(): { mode: ThemeMode; themeId: string } {
  const mode = readLocalWithLegacy(LOCAL_KEYS.themeShadow);
  const id = readLocalWithLegacy(LOCAL_KEYS.themeIdShadow);
  return { mode: isMode(mode) ? mode : "system", themeId: id || DEFAULT_THEME_ID };
}

function shadowedCustom(id: string): Theme | undefined {
  const text = readLocal(CUSTOM_THEME_SHADOW);
  if (!text) return undefined;
  try {
    const checked = validateTheme(JSON.parse(text));
    return checked.ok && checked.theme.id === id ? checked.theme : undefined;
  } catch {
    return undefined;
  }
}

// Before the first render: the document is dark and carries the shadowed theme.
export function paintInitialTheme(root: HTMLElement = document.documentElement): void {
  root.classList.add("dark");
  root.classList.remove("light");
  const { themeId } = readShadows();
  const custom = BUILTIN_THEMES.some((t) => t.id === themeId) ? undefined : shadowedCustom(themeId);
  const theme = custom ?? resolveTheme(themeId, []);
  applyTheme(theme, root);
  setCurrentTheme(theme);
}

export function ThemeProvider({ children }: { children?: ReactNode }) {
  // A provider inside another passes its children through.
  if (useContext(ThemeContext) !== shared.outside) return <>{children}</>;
  return <RootThemeProvider>{children}</RootThemeProvider>;
}

function RootThemeProvider({ children }: { children?: ReactNode }) {
  const [initial] = useState(readShadows);
  const [mode, setModeState] = useState<ThemeMode>(initial.mode);
  const [themeId, setThemeIdState] = useState<string>(initial.themeId);
  const [preview, setPreview] = useState<string | null>(null);
  const [customThemes, setCustomThemes] = useState<Theme[]>([]);
  const hydrated = usePreferencesStore((s) => s.hydrated);
  const prefMode = usePreferencesStore((s) => s.theme);
  const prefId = usePreferencesStore((s) => s.themeId);

  useEffect(() => {
    document.documentElement.classList.add("dark");
    document.documentElement.classList.remove("light");
  }, []);

  // Preferences win once loaded.
  useEffect(() => {
    if (!hydrated) return;
    if (isMode(prefMode)) {
      setModeState(prefMode);
      writeLocal(LOCAL_KEYS.themeShadow, prefMode);
    }
    if (typeof prefId === "string" && prefId) {
      setThemeIdState(prefId);
      writeLocal(LOCAL_KEYS.themeIdShadow, prefId);
    }
  }, [hydrated, prefMode, prefId]);

  useEffect(() => {
    let live = true;
    const reload = () =>
      loadCustomThemes().then(
        (themes) => live && setCustomThemes(themes),
        (error) => console.error("[torvanel] loading custom themes failed:", error),
      );
    void reload();
    const stop = subscribeCustomThemes(reload);
    return () => {
      live = false;
      stop();
    };
  }, []);

  const activeTheme = useMemo(() => resolveTheme(preview ?? themeId, customThemes), [preview, themeId, customThemes]);
  useEffect(() => {
    applyTheme(activeTheme);
    setCurrentTheme(activeTheme);
    if (!BUILTIN_THEMES.includes(activeTheme) && !preview) writeLocal(CUSTOM_THEME_SHADOW, JSON.stringify(activeTheme));
    window.dispatchEvent(new CustomEvent("torvanel:theme-applied", { detail: { id: activeTheme.id } }));
  }, [activeTheme, preview]);

  const setMode = useCallback((next: ThemeMode) => {
    setModeState(next);
    writeLocal(LOCAL_KEYS.themeShadow, next);
    setters.setTheme(next).catch(noop);
  }, []);
  const setThemeId = useCallback((id: string) => {
    setPreview(null);
    setThemeIdState(id);
    writeLocal(LOCAL_KEYS.themeIdShadow, id);
    setters.setThemeId(id).catch(noop);
  }, []);

  useEffect(() => {
    const onSet = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (typeof detail === "string" && detail) setThemeId(detail);
    };
    window.addEventListener(SET_THEME_EVENT, onSet);
    return () => window.removeEventListener(SET_THEME_EVENT, onSet);
  }, [setThemeId]);

  const value = useMemo<ThemeContextValue>(
    () => ({
      mode,
      resolvedMode: "dark",
      themeId,
      activeTheme,
      customThemes,
      setMode,
      setThemeId,
      previewThemeId: setPreview,
    }),
    [mode, themeId, activeTheme, customThemes, setMode, setThemeId],
  );
  return (
    <ThemeContext.Provider value={value}>
      {children}
      {hydrated && <BackgroundLayer />}
    </ThemeContext.Provider>
  );
}
