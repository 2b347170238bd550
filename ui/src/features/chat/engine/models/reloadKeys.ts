// The keys a window keeps in memory come from the keyring: read at start and again whenever
// any window changes a key. A failed read leaves every key absent.
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { onAiKeysChanged } from "../../../../platform/settings/store";
import { useChatStore } from "../store";
import { emptyApiKeys, loadAllApiKeys, loadCustomEndpointKeys } from "./keys";

export async function reloadApiKeys(): Promise<void> {
  const keys = await loadAllApiKeys().catch(() => emptyApiKeys());
  const endpoints = usePreferencesStore.getState().customEndpoints.map((e) => e.id);
  const endpointKeys = await loadCustomEndpointKeys(endpoints).catch(() => ({}));
  useChatStore.getState().setApiKeys(keys);
  useChatStore.getState().setCustomEndpointKeys(endpointKeys);
}

// Settles once this window's first read of the keys has (whatever it found).
let firstLoad: Promise<void> | null = null;
export const apiKeysLoaded = (): Promise<void> => firstLoad ?? Promise.resolve();

export function installApiKeyReload(): () => void {
  firstLoad = reloadApiKeys().catch(() => {});
  return onAiKeysChanged(() => void reloadApiKeys());
}
