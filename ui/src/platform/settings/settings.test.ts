// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../host/testing/fakeHost";
import { validateAgentCommand } from "./agents";
import { readSettings, SETTING_KEYS, writeValue, type SettingKey } from "./schema";

describe("the settings file's keys", () => {
  test("104 keys, and a missing file reads as the defaults with the safe permission mode and remote control off", () => {
    expect(SETTING_KEYS).toHaveLength(104);
    const s = readSettings({});
    expect(s.permissionMode).toBe("approve-safe");
    expect(s.remoteControlEnabled).toBe(false);
    expect(s.terminalScrollback).toBe(2000);
    expect(s.agentLaunchCommands).toEqual({ claude: "claude", codex: "codex", gemini: "gemini", pi: "pi", opencode: "opencode", grok: "grok" });
    expect(s.ollamaBaseURL).toBe("http://localhost:11434/v1");
  });

  type ReadCase = [what: string, stored: Record<string, unknown>, key: SettingKey, reads: unknown];
  const reads: ReadCase[] = [
    ["scrollback below the range", { terminalScrollback: 100 }, "terminalScrollback", 200],
    ["scrollback not a number", { terminalScrollback: "abc" }, "terminalScrollback", 2000],
    ["scrollback above the range, rounded", { terminalScrollback: 70000.4 }, "terminalScrollback", 50000],
    ["opacity not a number", { backgroundOpacity: "x" }, "backgroundOpacity", 0.7],
    ["opacity missing", {}, "backgroundOpacity", 0.5],
    ["opacity above 1", { backgroundOpacity: 3 }, "backgroundOpacity", 1],
    ["blur not a number", { backgroundBlur: "x" }, "backgroundBlur", 16],
    ["blur missing", {}, "backgroundBlur", 0],
    ["blur rounded and clamped", { backgroundBlur: 80.6 }, "backgroundBlur", 64],
    ["permission mode missing", {}, "permissionMode", "approve-safe"],
    ["permission mode auto, autonomous on", { permissionMode: "auto", autonomousMode: true }, "permissionMode", "full"],
    ["permission mode auto, autonomous off", { permissionMode: "auto", autonomousMode: false }, "permissionMode", "approve-safe"],
    ["only the old autonomous switch", { autonomousMode: true }, "permissionMode", "full"],
    ["permission mode ask", { permissionMode: "ask" }, "permissionMode", "ask"],
    ["permission mode full, chosen", { permissionMode: "full" }, "permissionMode", "full"],
    ["font weight with spaces", { terminalFontWeight: " bold " }, "terminalFontWeight", "bold"],
    ["font weight unknown", { terminalFontWeight: "heavy" }, "terminalFontWeight", "normal"],
    ["submit key unknown", { submitKey: "shift-enter" }, "submitKey", "enter"],
    ["editor theme unknown", { editorTheme: "neon" }, "editorTheme", "auto"],
    ["editor theme built in", { editorTheme: "nord" }, "editorTheme", "nord"],
    ["editor font size not a number", { editorFontSize: null }, "editorFontSize", 12],
    ["auto-save delay below the range", { editorAutoSaveDelay: 5 }, "editorAutoSaveDelay", 100],
    ["show hidden from the older key", { showHiddenDirectories: true }, "showHidden", true],
    ["show hidden wins over the older key", { showHidden: false, showHiddenDirectories: true }, "showHidden", false],
    ["a key without a rule, as stored", { chatWidth: "wide" }, "chatWidth", "wide"],
    [
      "a start command with a line break",
      { agentLaunchCommands: { claude: "claude\n", codex: "  codex --yolo ", nope: "x" } },
      "agentLaunchCommands",
      { claude: "claude", codex: "codex --yolo", gemini: "gemini", pi: "pi", opencode: "opencode", grok: "grok" },
    ],
  ];
  test.each(reads)("%s", (_, stored, key, expected) => {
    expect(readSettings(stored)[key]).toEqual(expected);
  });

  test("the earlier single endpoint becomes one entry; a stored list wins", () => {
    const legacy = { openaiCompatibleBaseURL: " http://127.0.0.1:8000/v1 ", openaiCompatibleModelId: "qwen", openaiCompatibleContextLimit: 32000 };
    const [entry, ...rest] = readSettings(legacy).customEndpoints;
    expect(rest).toEqual([]);
    expect(entry).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{8}$/),
      name: "Custom endpoint",
      baseURL: "http://127.0.0.1:8000/v1",
      modelId: "qwen",
      contextLimit: 32000,
    });
    expect(readSettings({ ...legacy, openaiCompatibleContextLimit: "big" }).customEndpoints[0].contextLimit).toBe(128000);
    expect(readSettings({ openaiCompatibleBaseURL: "http://x", openaiCompatibleModelId: "  " }).customEndpoints).toEqual([]);
    const list = [{ id: "e1", name: "Mine", baseURL: "http://y", modelId: "m", contextLimit: 1000 }];
    expect(readSettings({ ...legacy, customEndpoints: list }).customEndpoints).toEqual(list);
  });

  type WriteCase = [key: SettingKey, given: unknown, written: unknown];
  const writes: WriteCase[] = [
    ["editorFontSize", 40, 32],
    ["editorFontSize", "big", 12],
    ["terminalScrollback", 100, 200],
    ["terminalFontSize", 13.6, 14],
    ["terminalLetterSpacing", -300, -100],
    ["terminalLetterSpacing", 15, 15],
    ["terminalLetterSpacing", 4.6, 5],
    ["openaiCompatibleContextLimit", 10, 1000],
    ["openaiCompatibleContextLimit", Number.NaN, 128000],
    ["maxAgentSteps", -3, 0],
    ["terminalShell", "  /bin/zsh ", "/bin/zsh"],
    ["localSttModelId", " tiny ", "tiny"],
    ["chatWidth", " wide ", " wide "],
  ];
  test.each(writes)("setter of %s writes %j as %j", (key, given, written) => {
    expect(writeValue(key, given as never)).toEqual(written);
  });
});

describe("coding-agent commands", () => {
  test.each([
    ["claude\n", { ok: false, error: "Use a single-line command." }],
    ["x".repeat(256), { ok: true, command: "x".repeat(256) }],
    ["x".repeat(257), { ok: false, error: "Keep the command under 256 characters." }],
    ["   ", { ok: false, error: "Enter a start command." }],
    [42, { ok: false, error: "Enter a start command." }],
    [" codex ", { ok: true, command: "codex" }],
  ])("validateAgentCommand(%j)", (value, expected) => {
    expect(validateAgentCommand(value)).toEqual(expected);
  });
});

// The store functions against an in-memory host; each case is a fresh page.
describe("the settings store in the desktop host", () => {
  let host: FakeHost;
  let store: typeof import("./store");
  let prefs: typeof import("./preferences");
  const file = "torvanel-settings.json";

  async function page(initial: Record<string, unknown> = {}) {
    host = new FakeHost().withStores({ [file]: initial });
    installFakeHost(host);
    vi.resetModules();
    store = await import("./store");
    prefs = await import("./preferences");
  }
  beforeEach(() => localStorage.clear());
  afterEach(() => installFakeHost(undefined));

  test("loadSettings reads every entry at once with the read rules; legacy keys are not written", async () => {
    await page({ terminalScrollback: 100, openaiCompatibleBaseURL: "http://h", openaiCompatibleModelId: "m" });
    const s = await store.loadSettings();
    expect(s.terminalScrollback).toBe(200);
    expect(s.customEndpoints).toHaveLength(1);
    expect(host.commands().filter((c) => c.startsWith("plugin:store|"))).toEqual(["plugin:store|load", "plugin:store|entries"]);
  });

  test("a setter applies its rule, saves at once, then tells every window", async () => {
    await page();
    await store.setters.setTerminalScrollback(90000);
    const order = host.commands().filter((c) => c !== "plugin:store|load");
    expect(order).toEqual(["plugin:store|set", "plugin:store|save", "plugin:event|emit"]);
    expect(host.savedStore(file)).toEqual({ terminalScrollback: 50000 });
    expect(host.calls.at(-1)!.payload).toEqual({ event: "torvanel://prefs-changed", payload: { key: "terminalScrollback", value: 50000 } });
  });

  test("a failed save rejects and tells nobody", async () => {
    await page();
    host.answers["plugin:store|save"] = () => Promise.reject("No space left on device (os error 28)");
    await expect(store.setPreference("theme", "dark")).rejects.toBe("No space left on device (os error 28)");
    expect(host.commands()).not.toContain("plugin:event|emit");
  });

  test("subscribers hear both sources with read values, and never onboardingComplete", async () => {
    await page();
    const heard: Array<[string, unknown]> = [];
    const stop = store.subscribeSettings((k, v) => heard.push([k, v]));
    await vi.waitFor(() => expect(host.commands().filter((c) => c === "plugin:event|listen")).toHaveLength(2));
    await store.setPreference("terminalScrollback", 100 as number);
    await store.setPreference("onboardingComplete", true);
    host.deliver("torvanel://prefs-changed", { key: "theme", value: "light" });
    // A change of the file from another window, seen through the store's change event.
    const rid = [...host.stores.keys()][0];
    host.deliver("store://change", { resourceId: rid, path: file, key: "zoomLevel", value: 1.2, exists: true });
    host.deliver("store://change", { resourceId: rid + 1, path: "other.json", key: "zoomLevel", value: 9, exists: true });
    host.deliver("store://change", { resourceId: rid, path: file, key: "backgroundBlur", value: null, exists: false });
    expect(heard).toEqual([
      ["terminalScrollback", 200],
      ["terminalScrollback", 200],
      ["theme", "light"],
      ["zoomLevel", 1.2],
      ["backgroundBlur", 0],
    ]);
    stop();
    host.deliver("torvanel://prefs-changed", { key: "theme", value: "dark" });
    expect(heard).toHaveLength(5);
  });

  test("init loads once, hydrates, keeps the background shadows and follows changes", async () => {
    await page({ backgroundKind: "image", backgroundImageId: "img-1", onboardingComplete: true });
    const state = prefs.usePreferencesStore;
    expect(state.getState().hydrated).toBe(false);
    const [a, b] = [state.getState().init(), state.getState().init()];
    expect(a).toBe(b);
    await a;
    expect(state.getState()).toMatchObject({ hydrated: true, backgroundKind: "image", onboardingComplete: true });
    expect(store.readBgFastPath()).toEqual({ active: true, imageId: "img-1" });
    await vi.waitFor(() => expect(host.commands().filter((c) => c === "plugin:event|listen")).toHaveLength(2));
    await store.setPreference("backgroundImageId", null);
    expect(state.getState().backgroundImageId).toBeNull();
    expect(localStorage.getItem("torvanel-ui-bg-image-shadow")).toBeNull();
    expect(store.readBgFastPath()).toEqual({ active: false, imageId: null });
    expect(host.commands().filter((c) => c === "plugin:store|entries")).toHaveLength(1);
  });

  test("a failed load rejects init, and the next init tries again", async () => {
    await page();
    let fail = true;
    const entries = host.answers["plugin:store|entries"] as (p: Record<string, unknown>) => unknown;
    host.answers["plugin:store|entries"] = (p: Record<string, unknown>) => (fail ? Promise.reject("read failed") : entries(p));
    const state = prefs.usePreferencesStore;
    await expect(state.getState().init()).rejects.toBe("read failed");
    expect(state.getState().hydrated).toBe(false);
    fail = false;
    await expect(state.getState().init()).resolves.toBeUndefined();
    expect(state.getState().hydrated).toBe(true);
  });
});

describe("the settings store outside the desktop host", () => {
  test("reads give the defaults, writes and subscriptions do nothing", async () => {
    installFakeHost(undefined);
    vi.resetModules();
    const store = await import("./store");
    await expect(store.loadSettings()).resolves.toMatchObject({ permissionMode: "approve-safe", theme: "system" });
    await expect(store.setters.setTheme("dark")).resolves.toBeUndefined();
    expect(typeof store.subscribeSettings(() => {})).toBe("function");
  });
});
