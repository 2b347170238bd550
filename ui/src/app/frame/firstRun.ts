// Until first-run setup is done, a start opens one welcome tab, where the setup runs. It waits
// for the settings file, the restored spaces and their tabs, so a finished setup or a restored welcome tab
// is seen before anything opens.
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import type { TabsStore } from "../../workspace/tabs/tabsModel";

export function installFirstRunWelcome(tabs: TabsStore): () => void {
  let decided = false;
  const check = () => {
    if (decided) return;
    const prefs = usePreferencesStore.getState();
    const model = tabs.getState();
    const spaces = useSpacesStore.getState();
    if (!prefs.hydrated || !model.booted || !spaces.hydrated) return;
    decided = true;
    // In the space the window shows, which the restore may have switched to after boot.
    if (!prefs.onboardingComplete && !model.tabs.some((t) => t.kind === "welcome")) model.newWelcomeTab(spaces.activeId ?? undefined);
  };
  const stopPrefs = usePreferencesStore.subscribe(check);
  const stopTabs = tabs.subscribe(check);
  const stopSpaces = useSpacesStore.subscribe(check);
  check();
  return () => {
    stopPrefs();
    stopTabs();
    stopSpaces();
  };
}
