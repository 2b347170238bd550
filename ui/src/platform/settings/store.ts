// The settings file torvanel-settings.json: loading it with the read rules, the setters,
// and the change notification between the program's windows. Outside the desktop host
// nothing is stored: reads give the defaults and writes do nothing.
import { emit, isDesktopHost, LazyStore, listen, type UnlistenFn } from "../host";
import { LOCAL_KEYS, readLocal, removeLocal, STORE_FILES, writeLocal } from "../localState";
import { defaultSettings, readSetting, readSettings, SETTING_KEYS, writeValue, type SettingKey, type Settings } from "./schema";

export const PREFS_CHANGED_EVENT = "torvanel://prefs-changed";
export const AI_KEYS_CHANGED_EVENT = "torvanel://ai-keys-changed";

const settingsFile = new LazyStore(STORE_FILES.settings.path, { autoSave: STORE_FILES.settings.autoSave });

export async function loadSettings(): Promise<Settings> {
  if (!isDesktopHost()) return defaultSettings();
  const store = await settingsFile.store();
  const entries = await store.entries<unknown>();
  return readSettings(Object.fromEntries(entries));
}

// Every write: set, save at once, then tell every window.
async function writeSetting(key: string, value: unknown): Promise<void> {
  if (!isDesktopHost()) return;
  const store = await settingsFile.store();
  await store.set(key, value);
  await store.save();
  await emit(PREFS_CHANGED_EVENT, { key, value });
}

// Writes any key as given, without the setter's rule.
export function setPreference<K extends SettingKey>(key: K, value: Settings[K]): Promise<void> {
  return writeSetting(key, value);
}

type Setters = { [K in SettingKey as `set${Capitalize<K>}`]: (value: Settings[K]) => Promise<void> };

// One setter per key (setTerminalScrollback, setPermissionMode, …), each with its write rule.
export const setters: Setters = Object.fromEntries(
  SETTING_KEYS.map((key) => [`set${key[0].toUpperCase()}${key.slice(1)}`, (value: unknown) => writeSetting(key, writeValue(key, value as never))]),
) as Setters;

// Store keys that reach subscribers, and the setting each one is. onboardingComplete stays
// with the window that changed it.
const CHANGE_MAP: ReadonlyMap<string, SettingKey> = new Map(SETTING_KEYS.filter((k) => k !== "onboardingComplete").map((k) => [k, k]));

export type SettingsListener = <K extends SettingKey>(key: K, value: Settings[K]) => void;

// Calls `callback` for every change of a known key, made in this window or any other. Two
// sources feed it (the store's own change events and the prefs-changed event), so one change
// may arrive twice; the value is the one a read would give (a removed key reads as its
// default).
export function subscribeSettings(callback: SettingsListener): () => void {
  if (!isDesktopHost()) return () => {};
  let stopped = false;
  const unlistens: UnlistenFn[] = [];
  const keep = (unlisten: UnlistenFn) => {
    if (stopped) unlisten();
    else unlistens.push(unlisten);
  };
  const deliver = (storeKey: unknown, value: unknown) => {
    if (stopped || typeof storeKey !== "string") return;
    const key = CHANGE_MAP.get(storeKey);
    if (!key) return;
    callback(key, readSetting(key, value, { [key]: value }));
  };
  settingsFile
    .store()
    .then((store) => store.onChange<unknown>((key, value) => deliver(key, value)))
    .then(keep, (error) => console.error("[torvanel] settings change listener failed:", error));
  listen<{ key?: unknown; value?: unknown }>(PREFS_CHANGED_EVENT, (event) => deliver(event.payload?.key, event.payload?.value)).then(keep, (error) =>
    console.error("[torvanel] settings change listener failed:", error),
  );
  return () => {
    stopped = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}

export async function notifyAiKeysChanged(): Promise<void> {
  if (!isDesktopHost()) return;
  await emit(AI_KEYS_CHANGED_EVENT);
}

export function onAiKeysChanged(callback: () => void): () => void {
  if (!isDesktopHost()) return () => {};
  let stopped = false;
  let unlisten: UnlistenFn | undefined;
  listen(AI_KEYS_CHANGED_EVENT, () => {
    if (!stopped) callback();
  }).then(
    (u) => (stopped ? u() : (unlisten = u)),
    (error) => console.error("[torvanel] ai keys listener failed:", error),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// The background image choice, read synchronously for the first paint.
export function readBgFastPath(): { active: boolean; imageId: string | null } {
  try {
    const kind = readLocal(LOCAL_KEYS.bgKindShadow);
    const imageId = readLocal(LOCAL_KEYS.bgImageShadow);
    if (kind === "image" && imageId) return { active: true, imageId };
    return { active: false, imageId: imageId || null };
  } catch {
    return { active: false, imageId: null };
  }
}

// Keeps the first-paint copies of the background choice current.
export function writeBgShadows(settings: Pick<Settings, "backgroundKind" | "backgroundImageId">): void {
  writeLocal(LOCAL_KEYS.bgKindShadow, String(settings.backgroundKind));
  if (settings.backgroundImageId) writeLocal(LOCAL_KEYS.bgImageShadow, settings.backgroundImageId);
  else removeLocal(LOCAL_KEYS.bgImageShadow);
}
