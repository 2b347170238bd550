// The page's handle for end-to-end tests, `window.__torvanelTest`, defined only while a
// WebDriver session controls the page. It offers only what the page's own code already
// does (the facade, the stores, the settings functions), never a way around the bridge;
// later features add what their end-to-end tests must drive.
import { apiBase } from "./apiBase";
import { loadGlobalWorkspace } from "./globalWorkspace";
import { native } from "./native/native";
import { usePreferencesStore } from "./settings/preferences";
import { loadSettings, setPreference, setters, subscribeSettings } from "./settings/store";
import { currentEnv } from "./workspaceEnv";

export interface TorvanelTestHandle {
  native: typeof native;
  setters: typeof setters;
  setPreference: typeof setPreference;
  loadSettings: typeof loadSettings;
  // The preferences store's values (without its functions).
  preferences(): Record<string, unknown>;
  hydrated(): Promise<void>;
  // Every settings change this window heard since the handle was installed.
  settingsChanges: Array<{ key: string; value: unknown }>;
  currentEnv: typeof currentEnv;
  apiBase: typeof apiBase;
  loadGlobalWorkspace: typeof loadGlobalWorkspace;
  // What the page does while nobody touches it: animation-frame callbacks run so far, those
  // asked for and not run yet, and the CSS animations that repeat forever and run now.
  idle: { animationFrames(): number; pendingAnimationFrames(): number; endlessAnimations(): string[] };
  // Named additions of later features.
  [extra: string]: unknown;
}

declare global {
  interface Window {
    __torvanelTest?: TorvanelTestHandle;
  }
}

// Counts every animation-frame callback the page runs, whoever asked for it, and those asked
// for that have not run yet (a one-off asked for at start may run seconds later, at the first
// frame the web view renders).
function countAnimationFrames(): { ran: () => number; pending: () => number } {
  let frames = 0;
  const waiting = new Set<number>();
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const id = request((time) => {
      waiting.delete(id);
      frames++;
      callback(time);
    });
    waiting.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    waiting.delete(id);
    cancel(id);
  };
  return { ran: () => frames, pending: () => waiting.size };
}

function endlessAnimations(): string[] {
  return document
    .getAnimations()
    .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations === Infinity)
    .map((a) => {
      const name = a instanceof CSSAnimation ? a.animationName : a.id || "animation";
      const target = a.effect instanceof KeyframeEffect ? a.effect.target : null;
      const classes = typeof target?.className === "string" ? target.className.trim().replace(/\s+/g, ".") : "";
      const where = target ? `${target.tagName.toLowerCase()}${classes ? `.${classes}` : ""}` : "?";
      return `${name} on ${where}`;
    });
}

export function installTestHandle(): void {
  if (typeof window === "undefined" || typeof navigator === "undefined" || navigator.webdriver !== true) return;
  const settingsChanges: TorvanelTestHandle["settingsChanges"] = [];
  const animationFrames = countAnimationFrames();
  subscribeSettings((key, value) => settingsChanges.push({ key, value }));
  const handle: TorvanelTestHandle = {
    native,
    setters,
    setPreference,
    loadSettings,
    preferences: () => {
      const state = usePreferencesStore.getState() as unknown as Record<string, unknown>;
      return Object.fromEntries(Object.entries(state).filter(([, v]) => typeof v !== "function"));
    },
    hydrated: () => usePreferencesStore.getState().init(),
    settingsChanges,
    currentEnv,
    apiBase,
    loadGlobalWorkspace,
    idle: { animationFrames: animationFrames.ran, pendingAnimationFrames: animationFrames.pending, endlessAnimations },
  };
  Object.defineProperty(window, "__torvanelTest", { value: handle, configurable: false, writable: false });
}

// Later features register what their tests drive, under their own name.
export function addToTestHandle(name: string, value: unknown): void {
  const handle = typeof window === "undefined" ? undefined : window.__torvanelTest;
  if (handle && !(name in handle)) handle[name] = value;
}
