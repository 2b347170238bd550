// @vitest-environment happy-dom
// The frame's AI shortcuts on real key events: with nothing a model could answer through they
// open the models page and leave the chat alone; with a key or a configured server, or before
// the keys were read at all, they do their usual work.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { useChatStore } from "../../features/chat";
import { emptyApiKeys } from "../../features/chat/engine/models/keys";
import { useSettingsPageStore } from "../../features/settings";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { activeTabId, createTabsModel } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import { usePageAiStore } from "./aiGate";
import { installFrameShortcuts } from "./frameShortcuts";

vi.mock("../../features/terminal/engine", () => ({ getSelection: () => null, clearFocusedTerminal: () => false }));

const port: TerminalPort = { dispose: () => {}, whenReady: async () => {}, submit: () => true, sleep: async () => {} };
const noServers = { ollamaBaseURL: "", ollamaModelId: "", lmstudioBaseURL: "", lmstudioModelId: "", mlxBaseURL: "", mlxModelId: "", customEndpoints: [] };

let tabs: ReturnType<typeof createTabsModel>;
let stop: () => void;
beforeEach(() => {
  tabs = createTabsModel({ terminal: port });
  useSpacesStore.setState({ activeId: "s1" });
  tabs.getState().setActiveSpaceForNewTabs("s1");
  // A terminal is in front: reaching the chat brings its tab forward.
  tabs.getState().newTab();
  usePreferencesStore.setState({ shortcuts: {}, ...noServers });
  useChatStore.setState({ apiKeys: emptyApiKeys(), mini: { open: false, minimized: false }, focusSignal: 0 });
  useSettingsPageStore.setState({ open: false, activeSection: "general", openHandler: null });
  stop = installFrameShortcuts({
    tabs,
    guards: { model: () => tabs.getState(), paneBusy: async () => false, setSpaceLastCwd: () => {}, destroyWindow: async () => {} },
    settingsOpen: () => false,
    toggleSidebar: () => {},
    openSpaces: () => {},
    openNewFile: () => {},
    stepTabs: () => {},
    stepSpaces: () => {},
    toggleZen: () => {},
  });
});
afterEach(() => stop());

const press = (key: string, shift = false) =>
  document.body.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey: shift, bubbles: true, cancelable: true }));
// What an action reached: the chat (its tab, its window, its input) or the settings page.
const outcome = () => {
  const chat = useChatStore.getState();
  const settings = useSettingsPageStore.getState();
  return {
    chatTab: tabs.getState().tabs.find((t) => t.id === activeTabId(tabs.getState()))?.kind === "agentic",
    mini: chat.mini.open,
    focused: chat.focusSignal > 0,
    settings: settings.open ? settings.activeSection : null,
  };
};

const SHORTCUTS = [
  ["Ctrl+I (the chat)", "i", false],
  ["Ctrl+Shift+I (the chat window)", "I", true],
  ["Ctrl+J (ask about the selection)", "j", false],
] as const;

describe("the frame's AI actions", () => {
  test.each(SHORTCUTS)("%s without any key or server opens the models page instead", (_, key, shift) => {
    usePageAiStore.setState({ keysLoaded: true });
    press(key, shift);
    expect(outcome()).toEqual({ chatTab: false, mini: false, focused: false, settings: "models" });
  });

  test.each([
    ["a provider's key", () => useChatStore.setState({ apiKeys: { ...emptyApiKeys(), anthropic: "sk-ant-1" } }), true],
    ["a local server with its model", () => usePreferencesStore.setState({ ollamaBaseURL: "http://127.0.0.1:11434/v1", ollamaModelId: "qwen3" }), true],
    ["keys not read yet", () => {}, false],
  ])("with %s they reach the chat", (_, arrange, loaded) => {
    usePageAiStore.setState({ keysLoaded: loaded });
    arrange();
    press("i");
    expect(outcome()).toMatchObject({ chatTab: true, settings: null });
    press("I", true);
    expect(outcome()).toMatchObject({ mini: true, settings: null });
  });

  test("a local server's address alone is not enough", () => {
    usePageAiStore.setState({ keysLoaded: true });
    usePreferencesStore.setState({ ollamaBaseURL: "http://127.0.0.1:11434/v1" });
    press("j");
    expect(outcome().settings).toBe("models");
  });
});
