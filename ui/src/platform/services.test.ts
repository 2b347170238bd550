// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "./host/testing/fakeHost";
import { apiBase, apiV1, BUILT_IN_API_BASE } from "./apiBase";
import { fnv1a32 } from "./ids";
import { LOCAL_KEYS, readLocalJson, readLocalWithLegacy, writeLocal, writeLocalJson } from "./localState";
import { installHostBridge, type RecordingBridge } from "./testing/hostBridge";
import { cn, isMarkdownPath } from "./strings";

let bridge: RecordingBridge | undefined;
beforeEach(() => localStorage.clear());
afterEach(() => {
  bridge?.remove();
  bridge = undefined;
  installFakeHost(undefined);
});

describe("apiBase", () => {
  test.each([
    ["https://cloud.example.com/v1/", "https://cloud.example.com"],
    ["https://cloud.example.com/v1", "https://cloud.example.com"],
    ["  https://cloud.example.com  ", "https://cloud.example.com"],
    ["http://127.0.0.1:9/", "http://127.0.0.1:9"],
    ["http://localhost:8787/v1", "http://localhost:8787"],
    ["http://[::1]:8787", "http://[::1]:8787"],
    // The account token goes wherever this points: only https, or http on loopback.
    ["http://evil.example", BUILT_IN_API_BASE],
    ["http://127.0.0.1.evil.example", BUILT_IN_API_BASE],
    ["ftp://x", BUILT_IN_API_BASE],
    ["https://user:pw@cloud.example.com", BUILT_IN_API_BASE],
    ["not a url", BUILT_IN_API_BASE],
    ["   ", BUILT_IN_API_BASE],
  ])("override %j → %s", (override, expected) => {
    localStorage.setItem(LOCAL_KEYS.apiEndpoint, override);
    expect(apiBase()).toBe(expected);
    expect(apiV1()).toBe(`${expected}/v1`);
    // An override that is merely unusable stays where the user put it.
    expect(localStorage.getItem(LOCAL_KEYS.apiEndpoint)).toBe(override);
  });

  test("an override naming a retired host is deleted and ignored", () => {
    localStorage.setItem(LOCAL_KEYS.apiEndpoint, "https://api.kavri.app/v1");
    expect(apiBase()).toBe(BUILT_IN_API_BASE);
    expect(localStorage.getItem(LOCAL_KEYS.apiEndpoint)).toBeNull();
  });

  test("no override, or no storage, gives the built-in address", () => {
    expect(apiBase()).toBe(BUILT_IN_API_BASE);
    const spy = vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    localStorage.setItem(LOCAL_KEYS.apiEndpoint, "https://cloud.example.com");
    expect(apiBase()).toBe(BUILT_IN_API_BASE);
    spy.mockRestore();
  });
});

describe("global workspace", () => {
  async function fresh() {
    vi.resetModules();
    return import("./globalWorkspace");
  }

  test("two parallel loads make one call; the answer is kept", async () => {
    const gw = await fresh();
    let release!: (v: unknown) => void;
    bridge = installHostBridge({ answers: { app_workspace_paths: () => new Promise((r) => (release = r)) } });
    const [a, b] = [gw.loadGlobalWorkspace(), gw.loadGlobalWorkspace()];
    release({ workspaceDir: "/h/.torvanel/workspace", dataDir: "/h/.local/share/app.torvanel" });
    expect(await a).toEqual({ workspaceDir: "/h/.torvanel/workspace", dataDir: "/h/.local/share/app.torvanel" });
    expect(await b).toBe(await a);
    await gw.loadGlobalWorkspace();
    expect(bridge.calls).toHaveLength(1);
    expect(gw.globalWorkspaceRoots()).toEqual(["/h/.torvanel/workspace", "/h/.local/share/app.torvanel"]);
  });

  test("after a failure, or a blank answer, the next load calls again", async () => {
    const gw = await fresh();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const answers: unknown[] = [Promise.reject("boom"), { workspaceDir: " ", dataDir: "/d" }, { workspaceDir: "/w", dataDir: "/d" }];
    bridge = installHostBridge({ answers: { app_workspace_paths: () => answers.shift() } });
    await expect(gw.loadGlobalWorkspace()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[ask-torvanel] workspace roots unavailable:", "boom");
    await expect(gw.loadGlobalWorkspace()).resolves.toBeNull();
    expect(gw.getGlobalWorkspace()).toBeNull();
    await expect(gw.loadGlobalWorkspace()).resolves.toEqual({ workspaceDir: "/w", dataDir: "/d" });
    expect(bridge.calls).toHaveLength(3);
    warn.mockRestore();
  });
});

describe("local state keys", () => {
  test("the earlier product's key is read while the new one is missing, and never written", () => {
    localStorage.setItem("kavri-palette-mru", JSON.stringify({ "open-file": 5 }));
    expect(readLocalJson(LOCAL_KEYS.paletteMru, {})).toEqual({ "open-file": 5 });
    writeLocalJson(LOCAL_KEYS.paletteMru, { "open-file": 9 });
    expect(localStorage.getItem("torvanel-palette-mru")).toBe('{"open-file":9}');
    expect(localStorage.getItem("kavri-palette-mru")).toBe('{"open-file":5}');
    expect(readLocalJson(LOCAL_KEYS.paletteMru, {})).toEqual({ "open-file": 9 });
  });

  test("the other legacy keys, and keys without one", () => {
    localStorage.setItem("kavri.sidebar.width", "300");
    localStorage.setItem("kavri-ui-theme-id-shadow", "nord");
    expect(readLocalWithLegacy(LOCAL_KEYS.sidebarWidth)).toBe("300");
    expect(readLocalWithLegacy(LOCAL_KEYS.themeIdShadow)).toBe("nord");
    localStorage.setItem("kavri-spaces-display-options", "x");
    expect(readLocalWithLegacy(LOCAL_KEYS.spacesDisplayOptions)).toBeNull();
    localStorage.setItem(LOCAL_KEYS.paletteMru, "{broken");
    expect(readLocalJson(LOCAL_KEYS.paletteMru, { none: 0 })).toEqual({ none: 0 });
  });

  test("inside the desktop host no token reaches local storage", () => {
    installFakeHost(new FakeHost());
    for (const key of [LOCAL_KEYS.authToken, LOCAL_KEYS.token, LOCAL_KEYS.runnerToken, LOCAL_KEYS.runnerId]) writeLocal(key, "secret");
    expect(Object.keys(localStorage)).toEqual([]);
    writeLocal(LOCAL_KEYS.authSkipped, "true");
    expect(localStorage.getItem(LOCAL_KEYS.authSkipped)).toBe("true");
    installFakeHost(undefined);
    writeLocal(LOCAL_KEYS.authToken, "outside");
    expect(localStorage.getItem(LOCAL_KEYS.authToken)).toBe("outside");
  });
});

describe("workspace environment", () => {
  async function fresh(initial: Record<string, unknown> = {}) {
    const host = new FakeHost().withStores({ "torvanel-settings.json": initial });
    installFakeHost(host);
    vi.resetModules();
    const env = await import("./workspaceEnv");
    return { host, env };
  }

  test("keys", async () => {
    const { env } = await fresh();
    expect(env.envKey({ kind: "local" })).toBe("local");
    expect(env.envKey({ kind: "wsl", distro: "Ubuntu" })).toBe("wsl:Ubuntu");
    expect(env.envFromKey("wsl:Debian")).toEqual({ kind: "wsl", distro: "Debian" });
    for (const key of ["local", "wsl", "wsl:", "WSL:Ubuntu", ""]) expect(env.envFromKey(key)).toEqual({ kind: "local" });
  });

  test("choosing a WSL environment writes lastWslDistro; the local machine leaves it", async () => {
    const { host, env } = await fresh();
    const store = env.useWorkspaceEnvStore;
    store.getState().setEnv({ kind: "local" });
    await vi.waitFor(() => expect(host.commands()).toContain("plugin:store|load"), { timeout: 50 }).catch(() => {});
    expect(host.commands()).not.toContain("plugin:store|set");
    store.getState().setEnv({ kind: "wsl", distro: "Ubuntu" });
    expect(env.currentEnvKey()).toBe("wsl:Ubuntu");
    await vi.waitFor(() => expect(host.savedStore("torvanel-settings.json")).toEqual({ lastWslDistro: "Ubuntu" }));
  });

  test("refreshDistros keeps the names, or the error with an empty list", async () => {
    const { host, env } = await fresh();
    const { refreshDistros } = await import("./wslDistros");
    const store = env.useWorkspaceEnvStore;
    host.answers.wsl_list_distros = [];
    await expect(refreshDistros()).resolves.toEqual([]);
    expect(store.getState()).toMatchObject({ distros: [], loading: false, error: null });
    host.answers.wsl_list_distros = [
      { name: "Ubuntu", default: true, running: false },
      { name: "Debian", default: false, running: false },
    ];
    await expect(refreshDistros()).resolves.toEqual(["Ubuntu", "Debian"]);
    expect(store.getState()).toMatchObject({ distros: ["Ubuntu", "Debian"], loading: false, error: null });
    host.answers.wsl_list_distros = () => Promise.reject("WSL workspaces are not available on Linux");
    await expect(refreshDistros()).resolves.toEqual([]);
    expect(store.getState()).toMatchObject({ distros: [], loading: false, error: "WSL workspaces are not available on Linux" });
  });

  test("adopting an environment switches home and authorises it; a failure gives null", async () => {
    const { host } = await fresh();
    const frame = await import("./frameEnv");
    const env = await import("./workspaceEnv");
    host.answers["plugin:path|resolve_directory"] = "/home/u";
    host.answers.wsl_home = "/home/u-wsl";
    await expect(frame.adoptWorkspaceEnv({ kind: "wsl", distro: "Ubuntu" })).resolves.toBe("/home/u-wsl");
    expect(frame.useFrameEnvStore.getState().home).toBe("/home/u-wsl");
    expect(host.calls.find((c) => c.command === "workspace_authorize")!.payload).toEqual({
      path: "/home/u-wsl",
      workspace: { kind: "wsl", distro: "Ubuntu" },
    });
    await expect(frame.adoptWorkspaceEnv({ kind: "local" })).resolves.toBe("/home/u");
    expect(env.currentEnv()).toEqual({ kind: "local" });
    host.answers.wsl_home = () => Promise.reject("WSL workspaces are not available on Linux");
    await expect(frame.adoptWorkspaceEnv({ kind: "wsl", distro: "X" })).resolves.toBeNull();
    expect(frame.useFrameEnvStore.getState().home).toBe("/home/u");
  });
});

describe("platform facts", () => {
  test.each([
    ["linux", { isLinux: true, isMac: false, usesCustomChrome: true, modKey: "Ctrl", keyJoiner: "+" }, "Ctrl+Shift+P"],
    ["macos", { isLinux: false, isMac: true, usesCustomChrome: false, modKey: "⌘", keyJoiner: "" }, "⌘⇧P"],
    ["", { isLinux: false, isMac: false, usesCustomChrome: false, modKey: "Ctrl" }, "Ctrl+Shift+P"],
  ])("the OS plugin answering %j", async (name, facts, label) => {
    const host = new FakeHost();
    host.answers["plugin:os|platform"] = name;
    installFakeHost(host);
    vi.resetModules();
    const platform = await import("./platform");
    await platform.platformReady;
    expect(platform).toMatchObject(facts);
    expect(platform.joinKeyLabels(platform.modKey, platform.shiftKey, "P")).toBe(label);
  });

  test("a failing OS plugin gives an empty name", async () => {
    const host = new FakeHost();
    host.answers["plugin:os|platform"] = () => Promise.reject("no");
    installFakeHost(host);
    vi.resetModules();
    const platform = await import("./platform");
    await platform.platformReady;
    expect(platform.platformName).toBe("");
    expect(platform.usesCustomChrome).toBe(false);
  });
});

describe("history wrappers", () => {
  test("send their arguments and turn failures into null, [] or nothing", async () => {
    const history = await import("./history");
    bridge = installHostBridge({ answers: { history_suggest: "git status", history_commands: ["git"], history_list: ["git status", "git log"] } });
    await expect(history.historySuggest("git s")).resolves.toBe("git status");
    await expect(history.historyCommands("gi")).resolves.toEqual(["git"]);
    await expect(history.historyList("q")).resolves.toEqual(["git status", "git log"]);
    history.historyRecord("ls");
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([
      ["history_suggest", { line: "git s" }],
      ["history_commands", { prefix: "gi", limit: 50 }],
      ["history_list", { query: "q", limit: 200 }],
      ["history_record", { command: "ls" }],
    ]);
    const failing = () => Promise.reject("history unavailable");
    bridge.answers = { history_suggest: failing, history_commands: failing, history_list: failing, history_record: failing };
    await expect(history.historySuggest("x")).resolves.toBeNull();
    await expect(history.historyCommands("x", 3)).resolves.toEqual([]);
    await expect(history.historyList("x", 3)).resolves.toEqual([]);
    expect(() => history.historyRecord("x")).not.toThrow();
    // A reply of another shape counts as a failure too, never as a half-read list.
    bridge.answers = { history_suggest: { line: "git status" }, history_commands: "git", history_list: [{ command: "git status" }] };
    await expect(history.historySuggest("x")).resolves.toBeNull();
    await expect(history.historyCommands("x")).resolves.toEqual([]);
    await expect(history.historyList("x")).resolves.toEqual([]);
  });
});

describe("small helpers", () => {
  test.each([
    ["README.MD", true],
    ["notes.mdown", false],
    ["a/b.markdown", true],
    ["page.MDX", true],
    ["md", false],
  ])("isMarkdownPath(%j) is %s", (path, expected) => expect(isMarkdownPath(path)).toBe(expected));

  test("cn lets the later of two conflicting classes win", () => {
    expect(cn("px-2 text-sm", false, "px-4", ["font-bold"])).toBe("text-sm px-4 font-bold");
  });

  test("FNV-1a over UTF-16 code units", () => {
    expect(fnv1a32("")).toBe(0x811c9dc5);
    expect(fnv1a32("a")).toBe(0xe40c292c);
    expect(fnv1a32("foobar")).toBe(0xbf9cf968);
    // One code unit per UTF-16 unit, so "é" hashes as 0xe9, not as its two UTF-8 bytes.
    expect(fnv1a32("é")).toBe(Math.imul(0x811c9dc5 ^ 0xe9, 0x01000193) >>> 0);
  });
});

describe("the test handle", () => {
  test("exists only while WebDriver controls the page", async () => {
    vi.resetModules();
    const { installTestHandle } = await import("./testHandle");
    // happy-dom reports itself as automated; a person's web view does not.
    Object.defineProperty(navigator, "webdriver", { value: false, configurable: true });
    installTestHandle();
    expect(window.__torvanelTest).toBeUndefined();
    Object.defineProperty(navigator, "webdriver", { value: true, configurable: true });
    installTestHandle();
    expect(typeof window.__torvanelTest?.native.readFile).toBe("function");
    expect(window.__torvanelTest?.preferences()).toMatchObject({ permissionMode: "approve-safe", hydrated: false });
  });
});
