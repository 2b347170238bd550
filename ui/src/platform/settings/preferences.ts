// The page's reactive copy of the settings file. It starts with the defaults and
// `hydrated` false; `init()` loads the file once and follows every later change.
import { create } from "zustand";

import { defaultSettings, type Settings } from "./schema";
import { loadSettings, subscribeSettings, writeBgShadows } from "./store";

export interface PreferencesState extends Settings {
  hydrated: boolean;
  init(): Promise<void>;
}

let loading: Promise<void> | null = null;

export const usePreferencesStore = create<PreferencesState>((set, get) => ({
  ...defaultSettings(),
  hydrated: false,
  init() {
    if (loading) return loading;
    const started = (async () => {
      const settings = await loadSettings();
      set({ ...settings, hydrated: true });
      writeBgShadows(settings);
      subscribeSettings((key, value) => {
        set({ [key]: value } as Partial<PreferencesState>);
        if (key === "backgroundKind" || key === "backgroundImageId") writeBgShadows(get());
      });
    })();
    loading = started;
    // A failed load is forgotten so that a later call tries again.
    started.catch(() => {
      if (loading === started) loading = null;
    });
    return started;
  },
}));

// Settles once the settings file has been read into the store.
export const preferencesHydrated = (): Promise<void> =>
  new Promise((resolve) => {
    if (usePreferencesStore.getState().hydrated) return resolve();
    const stop = usePreferencesStore.subscribe((s) => {
      if (!s.hydrated) return;
      stop();
      resolve();
    });
  });
