// The window's start-up for everything AI beyond the chat wiring: once the keys and settings
// are in, the model it starts on and a warning when the keyring could not be read; the cloud
// gateway's models; the stores the chat views read; and the MCP servers following the account.
import { toast } from "sonner";

import { useAuth } from "../../features/account";
import { useBotsStore } from "../../features/bots";
import { apiKeysLoaded, initialModel, keychainStatus, keyringWarning, loadGatewayModels, loadLastModel, useChatStore } from "../../features/chat";
import { useMcpStore } from "../../features/mcp";
import { apiV1 } from "../../platform/apiBase";
import { loadGlobalWorkspace } from "../../platform/globalWorkspace";
import { preferencesHydrated, usePreferencesStore } from "../../platform/settings/preferences";
import { usePageAiStore } from "./aiGate";

// The keyring's warning is shown once per window, however often the keys are read again.
let warned = false;

async function chooseFirstModel(isCurrent: () => boolean): Promise<void> {
  const chat = useChatStore.getState();
  // Someone chose meanwhile (a picker, a test, a bot): their choice stands.
  const untouched = { model: chat.selectedModelId, mode: chat.modelMode };
  await Promise.all([preferencesHydrated(), apiKeysLoaded()]);
  usePageAiStore.setState({ keysLoaded: true });
  if (!isCurrent()) return;
  const warning = keyringWarning(keychainStatus());
  if (warning && !warned) {
    warned = true;
    console.warn(`[ai] ${warning}`);
    toast.warning(warning);
  }
  const last = await loadLastModel();
  const now = useChatStore.getState();
  if (!isCurrent() || now.selectedModelId !== untouched.model || now.modelMode !== untouched.mode) return;
  const prefs = usePreferencesStore.getState();
  const pick = initialModel(last, prefs.defaultModelId, now.modelMode, { ...prefs, apiKeys: now.apiKeys });
  if (pick.model !== now.selectedModelId) now.setSelectedModelId(pick.model);
  if (pick.mode) now.setModelMode(pick.mode as typeof now.modelMode);
}

// Signed in with a token, the configured servers load; signed out, every one disconnects.
function followAccount(): () => void {
  let signedIn: boolean | null = null;
  const apply = () => {
    const s = useAuth.getState();
    if (s.isChecking) return;
    const now = s.isAuthenticated && !!s.token?.trim();
    if (now === signedIn) return;
    const was = signedIn;
    signedIn = now;
    const mcp = useMcpStore.getState();
    if (now) void (mcp.loaded ? mcp.refreshStatuses() : mcp.loadServers()).catch((e: unknown) => console.warn("[ai] loading MCP servers failed:", e));
    // Signed in again later, the servers load and connect anew.
    else if (was)
      void mcp
        .disconnectAll()
        .then(() => useMcpStore.setState({ loaded: false }))
        .catch((e: unknown) => console.warn("[ai] disconnecting MCP servers failed:", e));
  };
  apply();
  return useAuth.subscribe(apply);
}

export function installPageAiSetup(): () => void {
  let current = true;
  void chooseFirstModel(() => current);
  void loadGatewayModels(apiV1());
  const bots = useBotsStore.getState();
  if (!bots.hydrated) void bots.hydrate().catch(() => {});
  void loadGlobalWorkspace().catch(() => {});
  const stopAccount = followAccount();
  return () => {
    current = false;
    stopAccount();
  };
}
