// Starting a managed coding agent over a real tabs model and a scripted terminal: the tab and
// record come at once; the program is started, the task goes in as one bracketed paste only
// after the agent's interface is on screen, and every way it can fail drops the record.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { useManagedAgents } from "../../workspace/agents/managedAgents";
import { createTabsModel, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import type { TerminalWrite } from "../../features/terminal/terminalWrite";
import { AGENT_TIMEOUT_LOG, agentTabTitle, installManagedAgentPruning, oneLineTask, spawnManagedAgent, type SpawnDeps } from "./managedAgent";

vi.mock("../../features/terminal/engine", () => ({}));

let tabs: TabsStore;
let written: string[];
let screen: string;
let deps: SpawnDeps;

const port: TerminalPort = {
  dispose: () => {},
  whenReady: () => Promise.resolve(),
  // The command form, as the real port's helper writes it.
  submit: (leafId, command) => deps.writeSafe(String(leafId), { ok: true, data: `${command}\r` }),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

beforeEach(() => {
  vi.useFakeTimers();
  useManagedAgents.setState({ agents: [] });
  tabs = createTabsModel({ terminal: port });
  written = [];
  screen = "$ claude";
  deps = {
    tabs,
    port,
    writeSafe: vi.fn((_leaf: string, w: TerminalWrite) => (w.ok ? (written.push(w.data), true) : false)),
    getBuffer: () => screen,
    enableHooks: vi.fn(() => Promise.reject(new Error("no home"))),
  };
});
afterEach(() => vi.useRealTimers());

const agent = () => useManagedAgents.getState().agents[0];

describe("spawning a managed agent", () => {
  test.each([
    ["a blank task", "  \n ", "/w", "s1"],
    ["no working folder", "fix it", null, "s1"],
    ["no chat", "fix it", "/w", undefined],
  ])("%s gives null and opens nothing", (_name, task, cwd, session) => {
    expect(spawnManagedAgent(deps, cwd, task, session)).toBe(null);
    expect(tabs.getState().tabs.filter((t) => t.kind === "terminal")).toEqual([]);
  });

  test("the task pasted after the interface is up: one line, no control bytes, CR 120 ms later", async () => {
    const task = "a \x1b[201~\r touch pwned\n  and more";
    const opened = spawnManagedAgent(deps, "/w", task, "s1")!;
    const tab = tabs.getState().tabs.find((t) => t.id === opened.tabId);
    expect(tab?.title).toBe("claude · a [201~ touch pwned and more");
    expect(agent()).toMatchObject({
      leafId: opened.leafId,
      tabId: opened.tabId,
      sessionId: "s1",
      task: "a [201~ touch pwned and more",
      cwd: "/w",
      phase: "spawning",
    });
    expect(deps.enableHooks).toHaveBeenCalledWith("claude");
    await vi.advanceTimersByTimeAsync(1000);
    expect(written).toEqual(["claude\r"]);
    screen = "$ claude\n> \n? for shortcuts";
    await vi.advanceTimersByTimeAsync(120);
    expect(written).toEqual(["claude\r", "\x1b[200~a [201~ touch pwned and more\x1b[201~"]);
    expect(agent().phase).toBe("spawning");
    await vi.advanceTimersByTimeAsync(120);
    expect(written[2]).toBe("\r");
    expect(agent().phase).toBe("working");
  });

  test("an interface that never appears: logged after 8 s and the record dropped, nothing pasted", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    spawnManagedAgent(deps, "/w", "fix it", "s1");
    await vi.advanceTimersByTimeAsync(7900);
    expect(agent()).toBeDefined();
    await vi.advanceTimersByTimeAsync(500);
    expect(warn).toHaveBeenCalledWith(AGENT_TIMEOUT_LOG);
    expect(useManagedAgents.getState().agents).toEqual([]);
    expect(written).toEqual(["claude\r"]);
  });

  test("a pane closed while waiting, or a program that cannot be started, drops the record", async () => {
    const { tabId } = spawnManagedAgent(deps, "/w", "fix it", "s1")!;
    await vi.advanceTimersByTimeAsync(500);
    tabs.getState().closeTab(tabId);
    await vi.advanceTimersByTimeAsync(240);
    expect(useManagedAgents.getState().agents).toEqual([]);

    deps.writeSafe = () => false;
    spawnManagedAgent(deps, "/w", "fix it", "s1");
    expect(agent()).toBeDefined();
    await vi.advanceTimersByTimeAsync(2000);
    expect(useManagedAgents.getState().agents).toEqual([]);
  });

  test("closing an agent's tab drops its record; other tabs changing keep it", () => {
    const stop = installManagedAgentPruning(tabs);
    const first = spawnManagedAgent(deps, "/w", "one", "s1")!;
    spawnManagedAgent(deps, "/w", "two", "s1");
    tabs.getState().newTab("/w");
    expect(useManagedAgents.getState().agents.map((a) => a.task)).toEqual(["one", "two"]);
    tabs.getState().closeTab(first.tabId);
    expect(useManagedAgents.getState().agents.map((a) => a.task)).toEqual(["two"]);
    stop();
  });

  test.each([
    ["short", "claude · short"],
    ["x".repeat(32), `claude · ${"x".repeat(32)}`],
    ["y".repeat(33), `claude · ${"y".repeat(32)}…`],
  ])("title of %s", (task, title) => expect(agentTabTitle(task)).toBe(title));

  test("line breaks and the blanks around them become one blank", () => {
    expect(oneLineTask("  one \r\n\n  two\tthree \n four  ")).toBe("one two\tthree four");
  });
});
