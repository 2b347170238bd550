// What other views use of the settings window: the way in at a section, the store that says
// which page shows and whether the dialog is open, and the window itself for its hosts.
export { openSettingsSection, settingsSectionOf, useSettingsPageStore, installSettingsTabHost, type SettingsSection } from "../../workspace/settingsPage";
export { SettingsWindow, settingsWindowShown } from "./SettingsWindow";
export { SettingsDialogHost } from "./SettingsDialog";
// The brand an agent or a service is drawn with, shared with the tool and connector pages.
export { brandOf } from "./agents/rules";
// The custom background's filter presets, drawn by the frame.
export { backgroundPreset, pixelatedSize } from "./appearance/background";
