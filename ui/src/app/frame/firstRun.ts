// Until first-run setup is done, a start opens one welcome tab, where the setup runs. It waits
// for the settings file and the restored tabs, so a finished setup or a restored welcome tab
// is seen before anything opens.
import { usePreferencesStore } from "../../platform/settings/preferences";
import type { TabsStore } from "../../workspace/tabs/tabsModel";

export function installFirstRunWelcome(tabs: TabsStore): () => void {
  let decided = false;
  const check = () => {
    if (decided) return;
    const prefs = usePreferencesStore.getState();
    const model = tabs.getState();
    if (!prefs.hydrated || !model.booted) return;
    decided = true;
    if (!prefs.onboardingComplete && !model.tabs.some((t) => t.kind === "welcome")) model.newWelcomeTab();
  };
  const stopPrefs = usePreferencesStore.subscribe(check);
  const stopTabs = tabs.subscribe(check);
  check();
  return () => {
    stopPrefs();
    stopTabs();
  };
}
