// Which section the settings page shows, and how any view opens it there. The workspace
// surface installs an open handler (the settings tab); without one the settings dialog opens.
import { create } from "zustand";

export const SETTINGS_SECTIONS = [
  "account",
  "connected-usage",
  "models",
  "bots",
  "voice",
  "notifications",
  "permissions",
  "devices",
  "integrations",
  "connectors",
  "mcp",
  "acp",
  "providers",
  "plugins",
  "appearance",
  "shortcuts",
  "diagnostics",
  "memory",
  "storage",
  "terminal",
  "about",
  "general",
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

const OLD_NAMES: Record<string, SettingsSection> = {
  agents: "notifications",
  harness: "diagnostics",
  browser: "permissions",
  editor: "appearance",
  themes: "appearance",
  extensions: "mcp",
  cli: "about",
};

export function settingsSectionOf(section: string | null | undefined): SettingsSection {
  if (!section) return "general";
  if ((SETTINGS_SECTIONS as readonly string[]).includes(section)) return section as SettingsSection;
  return OLD_NAMES[section] ?? "general";
}

interface SettingsPageState {
  activeSection: SettingsSection;
  open: boolean;
  openHandler: ((section: SettingsSection) => void) | null;
  setActiveSection(section: string): void;
  openSettingsPage(section?: string): void;
  closeSettingsPage(): void;
  setOpenHandler(handler: ((section: SettingsSection) => void) | null): void;
}

// The window event older views raise to open settings, with `detail.tab` the section.
export const OPEN_SETTINGS_EVENT = "torvanel:open-settings";

export const useSettingsPageStore = create<SettingsPageState>()((set) => ({
  activeSection: "general",
  open: false,
  openHandler: null,
  setActiveSection: (section) => set({ activeSection: settingsSectionOf(section) }),
  openSettingsPage(section) {
    const active = settingsSectionOf(section);
    set({ activeSection: active, open: true });
  },
  closeSettingsPage: () => set({ open: false }),
  setOpenHandler: (handler) => set({ openHandler: handler }),
}));

export function openSettingsSection(section?: string): void {
  const store = useSettingsPageStore.getState();
  const active = settingsSectionOf(section);
  if (store.openHandler) {
    store.setActiveSection(active);
    store.openHandler(active);
    return;
  }
  store.openSettingsPage(active);
}

// The workspace surface hosts settings as its one settings tab while it is mounted; the
// returned function takes the handler back.
export function installSettingsTabHost(tabs: { getState(): { showSettingsTab(): number } }): () => void {
  const handler = () => void tabs.getState().showSettingsTab();
  useSettingsPageStore.getState().setOpenHandler(handler);
  return () => {
    if (useSettingsPageStore.getState().openHandler === handler) useSettingsPageStore.getState().setOpenHandler(null);
  };
}
