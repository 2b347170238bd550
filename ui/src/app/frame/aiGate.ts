// Whether the window's AI actions have a model to talk to. With no provider key and no
// configured local server or endpoint, a composer could never send, so every AI action of
// the frame opens the page where models and keys are set up instead. Until this window has
// read its keys once, the actions run as usual: an unread keyring is not a missing key.
import { create } from "zustand";

import { hasComposer, useChatStore, type ModelContext } from "../../features/chat";
import { openSettingsSection } from "../../features/settings";
import { usePreferencesStore } from "../../platform/settings/preferences";

export const AI_SETUP_SECTION = "models";

// Set by the window's AI start-up once its first read of the keys has settled.
export const usePageAiStore = create<{ keysLoaded: boolean }>(() => ({ keysLoaded: false }));

function composerContext(): ModelContext {
  const prefs = usePreferencesStore.getState();
  return { ...prefs, apiKeys: useChatStore.getState().apiKeys };
}

export const composerAvailable = (): boolean => hasComposer(composerContext());

// `run` when a composer can work (or the keys are not read yet), else the models page.
export function aiAction<A extends unknown[]>(run: (...args: A) => void): (...args: A) => void {
  return (...args) => {
    if (usePageAiStore.getState().keysLoaded && !composerAvailable()) openSettingsSection(AI_SETUP_SECTION);
    else run(...args);
  };
}
