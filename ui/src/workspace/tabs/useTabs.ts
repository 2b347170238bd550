// The page's one tabs model and the hook views read it with.
import { useStore } from "zustand";

import { activeTabId, createTabsModel, currentPane, layoutOf, secondaryPaneId, type TabsModel } from "./tabsModel";
import { installedTerminalPort } from "./terminalPort";
import { openSettingsSection } from "../settingsPage";

export const tabsStore = createTabsModel({
  terminal: installedTerminalPort,
  openSettings: (section) => openSettingsSection(section ?? "general"),
});

export function useTabs<T>(selector: (model: TabsModel) => T): T {
  return useStore(tabsStore, selector);
}

// The derived facts views need most.
export const selectActiveId = (m: TabsModel) => activeTabId(m);
export const selectActiveLayout = (m: TabsModel) => layoutOf(m);
export const selectFocusedPane = (m: TabsModel) => currentPane(m);
export const selectSecondaryPane = (m: TabsModel) => secondaryPaneId(m);
