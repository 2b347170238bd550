// The keys a window keeps in memory come from the keyring: read at start and again whenever
// any window changes a key. A failed read leaves every key absent. The custom endpoints'
// keys wait for the settings file, which lists the endpoints.
import { preferencesHydrated, usePreferencesStore } from "../../../../platform/settings/preferences";
import { onAiKeysChanged } from "../../../../platform/settings/store";
import { useChatStore } from "../store";
import { emptyApiKeys, loadAllApiKeys, loadCustomEndpointKeys } from "./keys";

export async function reloadApiKeys(): Promise<void> {
  const keys = await loadAllApiKeys().catch((error: unknown) => {
    console.warn("[ai] failed to load provider keys", error);
    return emptyApiKeys();
  });
  useChatStore.getState().setApiKeys(keys);
  await preferencesHydrated();
  const endpoints = usePreferencesStore.getState().customEndpoints.map((e) => e.id);
  const endpointKeys = await loadCustomEndpointKeys(endpoints).catch((error: unknown) => {
    console.warn("[ai] failed to load custom endpoint keys", error);
    return {};
  });
  useChatStore.getState().setCustomEndpointKeys(endpointKeys);
}

// Settles once this window's first read of the keys has (whatever it found).
let firstLoad: Promise<void> | null = null;
export const apiKeysLoaded = (): Promise<void> => firstLoad ?? Promise.resolve();

export function installApiKeyReload(): () => void {
  firstLoad = reloadApiKeys().catch(() => {});
  return onAiKeysChanged(() => void reloadApiKeys());
}
