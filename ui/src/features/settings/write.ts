// A control's write: into the live settings store at once and into the settings file.
import { usePreferencesStore, type PreferencesState } from "../../platform/settings/preferences";
import { setPreference } from "../../platform/settings/store";
import type { SettingKey, Settings } from "../../platform/settings/schema";
import { opener, isDesktopHost } from "../../platform/host";

export function writeSetting<K extends SettingKey>(key: K, value: Settings[K]): void {
  usePreferencesStore.setState({ [key]: value } as Partial<PreferencesState>);
  setPreference(key, value).catch((error) => console.error("[torvanel] saving a setting failed:", error));
}

// Outside pages open in the system browser.
export function openLink(url: string): void {
  if (isDesktopHost()) opener.openUrl(url).catch(() => {});
  else window.open(url, "_blank", "noopener");
}

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
