// @vitest-environment happy-dom
// The window's AI start-up over a recorded facade whose keyring cannot be read: the first
// model, the warning shown once, a choice made meanwhile left alone, and the MCP servers
// following the account.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const warnings: string[] = [];
vi.mock("sonner", () => ({ toast: { warning: (text: string) => warnings.push(text), success: () => {}, error: () => {} } }));

import { useAuth } from "../../features/account";
import { installApiKeyReload, useChatStore } from "../../features/chat";
import { useMcpStore } from "../../features/mcp";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { usePageAiStore } from "./aiGate";
import { installPageAiSetup } from "./aiSetup";

let bridge: RecordingBridge;
const stops: Array<() => void> = [];
const settle = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 0));
};
const refuse = () => {
  throw new Error("no Secret Service");
};

beforeEach(() => {
  warnings.length = 0;
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
  bridge = installHostBridge({ answers: { secrets_get_all: refuse, secrets_get: refuse, session_get_last_model: "claude-sonnet-5" } });
  usePreferencesStore.setState({ hydrated: true, defaultModelId: "torvanel-auto", customEndpoints: [] });
  useChatStore.setState({ selectedModelId: "torvanel-auto", modelMode: "specific" });
  useAuth.setState({ isChecking: false, isAuthenticated: false, token: null });
});
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  bridge.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the window's AI start-up", () => {
  test("a last model whose key cannot be read gives the default and the automatic mode; the keyring warns once", async () => {
    stops.push(installApiKeyReload(), installPageAiSetup());
    await settle();
    expect(useChatStore.getState()).toMatchObject({ selectedModelId: "torvanel-auto", modelMode: "auto" });
    expect(warnings).toEqual([
      "AI keychain is unavailable (secrets_get(cohere-api-key): no Secret Service). Provider keys could not be read — reconnect in Settings once the system keychain recovers.",
    ]);
    // A second frame of the same window (a remount) does not warn again.
    stops.push(installPageAiSetup());
    await settle();
    expect(warnings).toHaveLength(1);
  });

  test("a last model that works is taken; one chosen meanwhile stands", async () => {
    bridge.answers.secrets_get_all = (a: Record<string, unknown>) => (a.accounts as string[]).map((x) => (x === "anthropic-api-key" ? "sk-ant-1" : null));
    stops.push(installApiKeyReload(), installPageAiSetup());
    await settle();
    expect(useChatStore.getState()).toMatchObject({ selectedModelId: "claude-sonnet-5", modelMode: "specific" });

    useChatStore.setState({ selectedModelId: "torvanel-auto", modelMode: "specific" });
    stops.push(installApiKeyReload(), installPageAiSetup());
    useChatStore.getState().setSelectedModelId("ollama-local");
    await settle();
    expect(useChatStore.getState().selectedModelId).toBe("ollama-local");
  });

  test("the custom endpoints' keys are read once the settings list the endpoints; only then are the keys loaded", async () => {
    usePreferencesStore.setState({ hydrated: false });
    usePageAiStore.setState({ keysLoaded: false });
    bridge.answers.secrets_get_all = (a: Record<string, unknown>) => (a.accounts as string[]).map((x) => (x === "compat-e1-api-key" ? "sk-e1" : null));
    stops.push(installApiKeyReload(), installPageAiSetup());
    await settle();
    expect(usePageAiStore.getState().keysLoaded).toBe(false);
    usePreferencesStore.setState({
      hydrated: true,
      customEndpoints: [{ id: "e1", name: "Box", baseURL: "http://10.0.0.2/v1", modelId: "m", contextLimit: 8000 }],
    });
    await settle();
    expect(useChatStore.getState().customEndpointKeys).toEqual({ e1: "sk-e1" });
    expect(usePageAiStore.getState().keysLoaded).toBe(true);
  });

  test("signing in loads the MCP servers; signing out disconnects them, and signing in again loads them anew", async () => {
    const loads = vi.fn(async () => void useMcpStore.setState({ loaded: true }));
    const disconnects = vi.fn(async () => {});
    useMcpStore.setState({ loaded: false, loadServers: loads, disconnectAll: disconnects });
    stops.push(installPageAiSetup());
    await settle();
    // Signed out from the start: nothing to disconnect.
    expect([loads.mock.calls.length, disconnects.mock.calls.length]).toEqual([0, 0]);
    useAuth.setState({ isAuthenticated: true, token: "tvl_live_x" });
    useAuth.setState({ isAuthenticated: true, token: "tvl_live_x", user: null });
    await settle();
    expect([loads.mock.calls.length, disconnects.mock.calls.length]).toEqual([1, 0]);
    useAuth.setState({ isAuthenticated: false, token: null });
    await settle();
    expect([loads.mock.calls.length, disconnects.mock.calls.length, useMcpStore.getState().loaded]).toEqual([1, 1, false]);
    useAuth.setState({ isAuthenticated: true, token: "tvl_live_y" });
    await settle();
    expect(loads.mock.calls.length).toBe(2);
  });
});
