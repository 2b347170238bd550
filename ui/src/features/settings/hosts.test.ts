import { afterEach, describe, expect, test, vi } from "vitest";

import { toSavedTab } from "../../workspace/spaces/savedTabs";
import { installSettingsTabHost, openSettingsSection, useSettingsPageStore } from "../../workspace/settingsPage";
import { activeTabId, createTabsModel } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";

function model() {
  const port: TerminalPort = { dispose: vi.fn(), whenReady: async () => {}, submit: () => true, sleep: async () => {} };
  // The tabs model's own way in goes through the store, as the page's model does.
  return createTabsModel({ terminal: port, openSettings: (section) => openSettingsSection(section) });
}
const settingsTabs = (store: ReturnType<typeof model>) => store.getState().tabs.filter((t) => t.kind === "settings");

afterEach(() => useSettingsPageStore.setState({ openHandler: null, activeSection: "general", open: false }));

describe("settings hosts", () => {
  test("with the surface's handler two openings leave one settings tab, active, at the second section", () => {
    const store = model();
    const uninstall = installSettingsTabHost(store);
    openSettingsSection("models");
    store.getState().newTab();
    store.getState().openSettingsTab("voice");
    const tabs = settingsTabs(store);
    expect(tabs).toHaveLength(1);
    expect(tabs[0].title).toBe("Settings");
    expect(activeTabId(store.getState())).toBe(tabs[0].id);
    expect(useSettingsPageStore.getState()).toMatchObject({ activeSection: "voice", open: false });
    expect(toSavedTab(tabs[0])).toBeNull();
    uninstall();
    expect(useSettingsPageStore.getState().openHandler).toBeNull();
  });

  test("back to the workspace closes the settings tab and shows the chat tab", () => {
    const store = model();
    const uninstall = installSettingsTabHost(store);
    store.getState().newTab();
    openSettingsSection("acp");
    store.getState().leaveSettingsTab();
    expect(settingsTabs(store)).toHaveLength(0);
    const active = store.getState().tabs.find((t) => t.id === activeTabId(store.getState()));
    expect(active?.kind).toBe("agentic");
    uninstall();
  });

  test("without a handler the dialog's store opens at the section and closes again", () => {
    const store = model();
    store.getState().openSettingsTab("providers");
    expect(settingsTabs(store)).toHaveLength(0);
    expect(useSettingsPageStore.getState()).toMatchObject({ activeSection: "providers", open: true });
    useSettingsPageStore.getState().closeSettingsPage();
    expect(useSettingsPageStore.getState().open).toBe(false);
  });
});
