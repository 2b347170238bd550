// The provider and endpoint keys as the settings pages see them: read from the keyring once
// per visit, and every change written back, copied into the chat's keys and announced to
// every window.
import { create } from "zustand";

import {
  deleteApiKey,
  deleteCustomEndpointKey,
  emptyApiKeys,
  loadAllApiKeys,
  loadCustomEndpointKeys,
  saveApiKey,
  saveCustomEndpointKey,
  useChatStore,
  type ApiKeys,
  type ProviderId,
} from "../../chat";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { notifyAiKeysChanged } from "../../../platform/settings/store";

interface KeysState {
  loaded: boolean;
  keys: ApiKeys;
  endpointKeys: Record<string, string>;
  load(): Promise<void>;
  setKey(provider: ProviderId, key: string | null): Promise<void>;
  setEndpointKey(id: string, key: string | null): Promise<void>;
}

const announce = () => notifyAiKeysChanged().catch(() => {});

export const useProviderKeys = create<KeysState>((set, get) => ({
  loaded: false,
  keys: emptyApiKeys(),
  endpointKeys: {},
  async load() {
    const keys = await loadAllApiKeys().catch(() => emptyApiKeys());
    const ids = usePreferencesStore.getState().customEndpoints.map((e) => e.id);
    const endpointKeys = await loadCustomEndpointKeys(ids).catch(() => ({}));
    set({ loaded: true, keys, endpointKeys });
  },
  async setKey(provider, key) {
    if (key) await saveApiKey(provider, key);
    else await deleteApiKey(provider);
    const value = key ? key.trim() : null;
    set({ keys: { ...get().keys, [provider]: value } });
    useChatStore.getState().setApiKey(provider, value);
    void announce();
  },
  async setEndpointKey(id, key) {
    if (key) await saveCustomEndpointKey(id, key);
    else await deleteCustomEndpointKey(id);
    const next = { ...get().endpointKeys };
    if (key) next[id] = key.trim();
    else delete next[id];
    set({ endpointKeys: next });
    useChatStore.getState().setCustomEndpointKey(id, key ? key.trim() : null);
    void announce();
  },
}));
