// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import type { Tab, TerminalTab } from "../tabs/types";
import { restoreSavedTabs, toSavedTab } from "./savedTabs";
import { bootSpaces } from "./spacesBoot";
import { resetSpacesFileForTests, type SpaceRecord } from "./spacesFile";
import { useSpacesStore } from "./spacesStore";
import { exportFileName, isDrag, normaliseHex, spaceColor } from "./spaceLook";
import { flushOnLeave, SpaceTabsSaver } from "./tabsSaver";

const FILE = "torvanel-spaces.json";
const space = (id: string, name: string, extra: Partial<SpaceRecord> = {}): SpaceRecord => ({
  id,
  name,
  root: null,
  lastCwd: null,
  env: { kind: "local" },
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});

let host: FakeHost;
beforeEach(() => {
  useSpacesStore.setState({ spaces: [], activeId: null, hydrated: false, initialActiveIndex: {} });
  resetSpacesFileForTests();
});
afterEach(() => installFakeHost(undefined));

function fakeHost(file: Record<string, unknown>, missing: string[] = [], refused: Record<string, string> = {}) {
  host = new FakeHost().withStores({ [FILE]: file });
  host.answers["fs_canonicalize"] = (p: Record<string, unknown>) => {
    if (missing.includes(String(p.path))) throw "No such file or directory (os error 2)";
    return p.path;
  };
  host.answers["workspace_authorize"] = (p: Record<string, unknown>) => {
    const why = refused[String(p.path)];
    if (why) throw why;
    return p.path;
  };
  installFakeHost(host);
  return host;
}

function target() {
  let next = 3;
  const got: { tabs: Tab[]; activeId: number | null; booted: boolean; newTabs: string | null } = { tabs: [], activeId: null, booted: false, newTabs: null };
  return {
    got,
    allocId: () => ++next,
    replaceTabs: (tabs: Tab[], activeId: number | null) => Object.assign(got, { tabs, activeId }),
    markBooted: () => (got.booted = true),
    setActiveSpaceForNewTabs: (id: string) => (got.newTabs = id),
    adoptWorkspaceEnv: () => {},
  };
}

const written = () => host.calls.filter((c) => c.command === "plugin:store|set").map((c) => (c.payload as { key: string }).key);

describe("the start-up restore", () => {
  test.each([
    [
      "two spaces named A: the later updatedAt wins",
      { spaces: [space("a1", "A", { updatedAt: 5 }), space("a2", "A", { updatedAt: 9 }), space("b", "B")] },
      {},
      ["a2", "B"],
    ],
    ["no file: a default space, written", {}, { launchCwd: "/home/u/proj", home: "/home/u" }, ["default"]],
  ])("%s", async (_name, file, input, ids) => {
    fakeHost(file);
    const t = target();
    await bootSpaces({ ...t, launchCwd: null, home: "/home/u", ...input });
    const spaces = useSpacesStore.getState().spaces;
    expect(spaces.map((s) => (s.id === "default" ? "default" : s.id === "a2" ? "a2" : s.name))).toEqual(ids);
    expect(t.got.booted).toBe(true);
  });

  test.each([
    ["a launch folder equal to home: no root", "/home/u", {}, null],
    ["a launch folder with a trailing slash equal to home: no root", "/home/u/", {}, null],
    ["the file-system root: the registry refuses it, no root", "/", { "/": "the file-system root cannot be authorized as a workspace" }, null],
    ["a project folder: the root", "/home/u/proj", {}, "/home/u/proj"],
  ])("first start, %s", async (_name, launch, refused, root) => {
    fakeHost({}, [], refused);
    const t = target();
    await bootSpaces({ ...t, launchCwd: launch, home: "/home/u" });
    expect(useSpacesStore.getState().spaces[0]).toMatchObject({ id: "default", name: "Default", root });
    expect(written()).toEqual(["spaces", "activeId"]);
    expect(t.got.tabs).toEqual([expect.objectContaining({ kind: "agentic", spaceId: "default" })]);
  });

  test("saved states with an empty spaces list: a default space that is not written", async () => {
    fakeHost({ spaces: [], "state:default": { tabs: [], activeTabIndex: 0 } });
    await bootSpaces({ ...target(), launchCwd: null, home: "/h" });
    expect(useSpacesStore.getState().spaces.map((s) => s.id)).toEqual(["default"]);
    expect(written()).toEqual([]);
  });

  test("repairs folders that are gone, restores tabs cold, authorises quietly, and orders chat tabs first", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeHost(
      {
        spaces: [space("default", "Default", { root: "/home/u" }), space("w", "Work", { root: "/gone", lastCwd: "/gone/sub" })],
        activeId: "w",
        "state:w": {
          activeTabIndex: 1,
          tabs: [
            { kind: "editor", path: "/w/a.ts" },
            {
              kind: "terminal",
              blocks: true,
              tree: {
                kind: "split",
                dir: "row",
                children: [
                  { kind: "leaf", cwd: "/w/x" },
                  { kind: "leaf", cwd: "/w/y", active: true },
                ],
              },
            },
            { kind: "terminal", tree: { kind: "split", dir: "col", children: [] } },
            { kind: "terminal", tree: { kind: "split", dir: "col", children: [{ kind: "leaf", cwd: "/w/only" }] } },
            { kind: "bogus" },
            { kind: "editor" },
          ],
        },
      },
      ["/gone", "/gone/sub", "/w/y"],
    );
    const t = target();
    await bootSpaces({ ...t, launchCwd: null, home: "/home/u" });
    const [def, work] = useSpacesStore.getState().spaces;
    expect(def.root).toBeNull();
    expect(work).toMatchObject({ root: null, lastCwd: null });
    expect(written()).toEqual(["spaces"]);
    expect(t.got.newTabs).toBe("w");
    const kinds = t.got.tabs.map((x) => `${x.spaceId}:${x.kind}`);
    expect(kinds).toEqual(["default:agentic", "w:agentic", "w:editor", "w:terminal", "w:terminal", "w:terminal"]);
    const terms = t.got.tabs.filter((x): x is TerminalTab => x.kind === "terminal");
    expect(terms.every((x) => x.cold)).toBe(true);
    expect(terms[0]).toMatchObject({ blocks: true, cwd: "/w/y", title: "y" });
    expect(terms[1].paneTree.kind).toBe("leaf");
    expect(terms[2]).toMatchObject({ paneTree: { kind: "leaf", cwd: "/w/only" }, title: "only" });
    expect(t.got.activeId).toBe(t.got.tabs[1].id);
    expect(useSpacesStore.getState().initialActiveIndex).toEqual({ w: 1 });
    // "/w/y" is gone: its authorisation fails with the missing-file text, which is not logged.
    expect(host.calls.some((c) => c.command === "workspace_authorize" && (c.payload as { path: string }).path === "/w/y")).toBe(true);
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe("the spaces store", () => {
  test("names, archiving and removal", () => {
    fakeHost({});
    const store = useSpacesStore.getState();
    store.hydrate([space("default", "Default"), space("x", "A"), space("y", "A 2"), space("w", "Work")], "default");
    expect(useSpacesStore.getState().create({ name: "A", root: null }).name).toBe("A 3");
    expect(useSpacesStore.getState().create({ name: "B", root: null }).id).toMatch(/^sp-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(useSpacesStore.getState().setArchived("default", true)).toBe("x");
    useSpacesStore.getState().hydrate([space("default", "Default"), space("d2", "default"), space("w", "Work")], "default");
    expect(useSpacesStore.getState().setArchived("default", true)).toBe("w");
    useSpacesStore.getState().reorder(["w", "nope"]);
    expect(useSpacesStore.getState().spaces.map((s) => s.id)).toEqual(["w", "default", "d2"]);
    expect(useSpacesStore.getState().remove("w")).toBe("default");
  });
});

describe("saving each space's tabs", () => {
  const term = (id: number, spaceId: string, extra: Partial<TerminalTab> = {}): Tab => ({
    id,
    kind: "terminal",
    spaceId,
    title: "shell",
    paneTree: { kind: "leaf", id: id * 10, cwd: "/w" },
    activeLeafId: id * 10,
    ...extra,
  });

  test("3000 ms after the last change, only changed spaces, at once when hidden; private terminals never", async () => {
    vi.useFakeTimers();
    const write = vi.fn(async (_id: string, _state: unknown) => {});
    const saver = new SpaceTabsSaver(
      write,
      () => ["a", "b"],
      () => undefined,
    );
    const tabs = [term(4, "a"), term(5, "a", { private: true }), term(6, "b")];
    saver.changed({ tabs, activeId: 4, activeSpaceId: "a" });
    await vi.advanceTimersByTimeAsync(2000);
    saver.changed({ tabs, activeId: 4, activeSpaceId: "a" });
    await vi.advanceTimersByTimeAsync(2999);
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(write.mock.calls.map((c) => c[0])).toEqual(["a", "b"]);
    expect(write.mock.calls[0][1]).toEqual({ tabs: [{ kind: "terminal", tree: { kind: "leaf", cwd: "/w", active: true } }], activeTabIndex: 0 });

    write.mockClear();
    const stop = flushOnLeave(() => saver.flush());
    saver.changed({
      tabs: [...tabs, { id: 7, kind: "editor", spaceId: "b", title: "x", path: "/x", dirty: false, preview: false }],
      activeId: 4,
      activeSpaceId: "a",
    });
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    expect(write.mock.calls.map((c) => c[0])).toEqual(["b"]);
    stop();
    vi.useRealTimers();
  });

  test("a block terminal round-trips with its panes and folders; a private one is not saved", () => {
    const tab = term(4, "a", {
      blocks: true,
      paneTree: {
        kind: "split",
        id: 9,
        dir: "col",
        children: [
          { kind: "leaf", id: 10, cwd: "/p" },
          { kind: "leaf", id: 11, cwd: "/q" },
        ],
      },
      activeLeafId: 11,
    });
    let n = 100;
    const [back] = restoreSavedTabs([toSavedTab(tab)], "a", () => ++n) as TerminalTab[];
    expect(back).toMatchObject({ blocks: true, cwd: "/q", cold: true, paneTree: { kind: "split", dir: "col", children: [{ cwd: "/p" }, { cwd: "/q" }] } });
    expect(toSavedTab(term(5, "a", { private: true }))).toBeNull();
  });
});

describe("the switcher's rules", () => {
  test.each([
    ["a/b:c*?", "a_b_c__.json"],
    ['q"<>|\\', "q_____.json"],
    ["", "Ask Torvanel.json"],
    ["x".repeat(70), `${"x".repeat(60)}.json`],
  ])("export name of %j is %j", (title, name) => expect(exportFileName(title)).toBe(name));

  test("colours, hex fields and the drag threshold", () => {
    expect(normaliseHex("abc")).toBe("#aabbcc");
    expect(normaliseHex("#A1B2C3")).toBe("#a1b2c3");
    expect(normaliseHex("abcd")).toBeNull();
    expect(spaceColor({ customColor: "abc", color: 2 })).toBe("#aabbcc");
    expect(spaceColor({ customColor: "zz", color: 2 })).toBe("oklch(0.44 0.12 280)");
    expect(isDrag(5, 0)).toBe(false);
    expect(isDrag(6, 0)).toBe(true);
  });
});
