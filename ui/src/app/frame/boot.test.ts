import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { bootPage, HEADLESS_LOG, isGpuVariant, WORKSPACE_READY_EVENT, type BootDeps } from "./boot";

type Answer = unknown | (() => Promise<unknown>);
const never = () => new Promise<never>(() => {});

// A fake shell: every call is recorded in order; answers are values, thrown texts or functions.
function fakeDeps(
  o: {
    answers?: Record<string, Answer>;
    window?: Partial<Record<keyof BootDeps["window"], Answer>>;
    desktop?: boolean;
    location?: Partial<BootDeps["location"]>;
    chrome?: boolean;
    // Timing marks go into the calls too.
    marked?: boolean;
  } = {},
) {
  const calls: string[] = [];
  const attrs: Record<string, string> = {};
  const logs: Array<[string, unknown[]]> = [];
  const answer = async (name: string, table: Record<string, Answer> | undefined, fallback: unknown) => {
    calls.push(name);
    if (!table || !(name in table)) return fallback;
    const a = table[name];
    if (typeof a === "function") return (a as () => Promise<unknown>)();
    if (a instanceof Error) throw a;
    return a;
  };
  const win = o.window as Record<string, Answer> | undefined;
  const events = new EventTarget();
  const deps: BootDeps = {
    desktop: o.desktop ?? true,
    window: {
      setMinSize: (size) =>
        answer(`setMinSize ${size.width}x${size.height}`, undefined, undefined).then(() => answer("setMinSize", win, undefined)) as Promise<void>,
      isMaximized: () => answer("isMaximized", win, false) as Promise<boolean>,
      innerSize: () => answer("innerSize", win, { width: 1200, height: 800 }) as Promise<{ width: number; height: number }>,
      scaleFactor: () => answer("scaleFactor", win, 1) as Promise<number>,
      setSize: (size) => answer(`setSize ${size.width}x${size.height}`, undefined, undefined).then(() => answer("setSize", win, undefined)) as Promise<void>,
      show: () => answer("show", win, undefined) as Promise<void>,
    },
    invoke: (command) => answer(command, o.answers, null),
    customChrome: async () => o.chrome ?? true,
    loadLaunchDir: () => answer("loadLaunchDir", o.answers, undefined) as Promise<void>,
    location: { search: "", pathname: "/", hash: "", ...o.location },
    root: { setAttribute: (k: string, v: string) => (attrs[k] = v), removeAttribute: (k: string) => delete attrs[k] } as unknown as HTMLElement,
    events,
    preloadSurface: async () => calls.push("preload"),
    mount: (variant) => calls.push(`mount${variant ? " variant" : ""}`),
    nextFrame: (cb) => setTimeout(cb, 16),
    mark: o.marked ? (step) => calls.push(`mark ${step}`) : undefined,
    log: {
      info: (...a: unknown[]) => logs.push(["info", a]),
      warn: (...a: unknown[]) => logs.push(["warn", a]),
      error: (...a: unknown[]) => logs.push(["error", a]),
    },
  };
  return { deps, calls, attrs, logs, ready: () => events.dispatchEvent(new Event(WORKSPACE_READY_EVENT)) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("boot order", () => {
  test("a small window is grown; the calls come in their fixed order; show once after ready", async () => {
    const f = fakeDeps({ window: { innerSize: { width: 1600, height: 1000 }, scaleFactor: 2 } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.calls).toEqual([
      "setMinSize 960x600",
      "setMinSize",
      "isMaximized",
      "innerSize",
      "scaleFactor",
      "setSize 960x600",
      "setSize",
      "isMaximized",
      "pty_close_all",
      "loadLaunchDir",
      "preload",
      "mount",
    ]);
    expect(f.attrs["data-chrome"]).toBe("borderless");
    f.ready();
    await vi.advanceTimersByTimeAsync(20);
    expect(f.calls.slice(12)).toEqual(["is_headless_mode", "show"]);
    // The fallback timer fires too, and changes nothing.
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.calls.filter((c) => c === "show")).toHaveLength(1);
  });

  test("each step is marked once it is done, the workspace's readiness too", async () => {
    const f = fakeDeps({ marked: true, window: { isMaximized: true } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.calls).toEqual([
      "setMinSize 960x600",
      "setMinSize",
      "isMaximized",
      "mark boot-window-fitted",
      "isMaximized",
      "mark boot-chrome",
      "pty_close_all",
      "mark boot-terminals-closed",
      "loadLaunchDir",
      "mark boot-launch-dir",
      "preload",
      "mount",
      "mark boot-mounted",
    ]);
    f.ready();
    await vi.advanceTimersByTimeAsync(20);
    expect(f.calls.slice(13)).toEqual(["mark boot-workspace-ready", "is_headless_mode", "show"]);
  });

  test.each([
    ["a maximised window", { isMaximized: true }, []],
    ["a large enough window", { innerSize: { width: 960, height: 600 } }, []],
    ["a failed size read", { innerSize: new Error("no size") }, []],
    ["a failed scale read counts as 1", { innerSize: { width: 800, height: 500 }, scaleFactor: new Error("x") }, ["setSize 960x600"]],
    ["only the short side grows", { innerSize: { width: 1300, height: 500 } }, ["setSize 1300x600"]],
  ])("%s", async (_name, window, resized) => {
    const f = fakeDeps({ window: window as Record<string, Answer> });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.calls.filter((c) => c.startsWith("setSize "))).toEqual(resized);
    expect(f.calls).toContain("mount");
  });

  test("a refused set_size is logged and boot goes on", async () => {
    const f = fakeDeps({ window: { innerSize: { width: 800, height: 500 }, setSize: new Error("Command plugin:window|set_size not allowed by ACL") } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.logs.some(([level, a]) => level === "warn" && String(a[1]).includes("not allowed by ACL"))).toBe(true);
    expect(f.calls).toContain("mount");
  });

  test("outside the shell: no window calls, no boot calls, no show", async () => {
    const f = fakeDeps({ desktop: false });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(3000);
    expect(f.calls).toEqual(["preload", "mount"]);
  });

  test("without custom chrome no data-chrome", async () => {
    const f = fakeDeps({ chrome: false });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.attrs["data-chrome"]).toBeUndefined();
  });
});

describe("time caps", () => {
  test.each([
    ["pty_close_all", 3000],
    ["loadLaunchDir", 3000],
  ])("%s that never answers delays the mount by exactly 3 s", async (name, delay) => {
    const f = fakeDeps({ answers: { [name]: never } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(f.calls).not.toContain("mount");
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls).toContain("mount");
  });

  test("both hanging: 6 s, and both calls were made", async () => {
    const f = fakeDeps({ answers: { pty_close_all: never, loadLaunchDir: never } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(5999);
    expect(f.calls).not.toContain("mount");
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls.filter((c) => ["pty_close_all", "loadLaunchDir", "mount"].includes(c))).toEqual(["pty_close_all", "loadLaunchDir", "mount"]);
  });

  test("failing boot calls do not wait at all", async () => {
    const f = fakeDeps({ answers: { pty_close_all: new Error("boom"), loadLaunchDir: new Error("boom") } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.calls).toContain("mount");
  });
});

describe("window show", () => {
  test("never ready: shown at 1500 ms on the next frame, before the 1600 ms fallback", async () => {
    const f = fakeDeps();
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(1499);
    expect(f.calls).not.toContain("show");
    await vi.advanceTimersByTimeAsync(20);
    expect(f.calls.filter((c) => c === "show")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(f.calls.filter((c) => c === "show")).toHaveLength(1);
  });

  test("headless: both triggers fire and show is never called; the log line says why", async () => {
    const f = fakeDeps({ answers: { is_headless_mode: true } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    f.ready();
    await vi.advanceTimersByTimeAsync(3000);
    expect(f.calls).not.toContain("show");
    expect(f.calls.filter((c) => c === "is_headless_mode")).toHaveLength(1);
    expect(f.logs).toContainEqual(["info", [HEADLESS_LOG]]);
  });

  test.each([
    ["a failing is_headless_mode", { is_headless_mode: new Error("gone") }],
    ["a non-boolean answer", { is_headless_mode: "true" }],
  ])("%s shows the window", async (_n, answers) => {
    const f = fakeDeps({ answers });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(1600);
    expect(f.calls.filter((c) => c === "show")).toHaveLength(1);
  });

  test("a failing show is logged", async () => {
    const f = fakeDeps({ window: { show: new Error("no window") } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(1600);
    expect(f.logs.some(([level, a]) => level === "error" && a[0] === "window.show failed:")).toBe(true);
  });

  test("the variant is ready at once and loads no surface", async () => {
    const f = fakeDeps({ location: { search: "?variant=gpu-canvas" } });
    void bootPage(f.deps);
    await vi.advanceTimersByTimeAsync(20);
    expect(f.calls).toContain("mount variant");
    expect(f.calls).not.toContain("preload");
    expect(f.calls.filter((c) => c === "show")).toHaveLength(1);
  });
});

test.each([
  [{ search: "?variant=gpu-canvas", pathname: "/", hash: "" }, true],
  [{ search: "", pathname: "/gpu-canvas", hash: "" }, true],
  [{ search: "", pathname: "/", hash: "#gpu-canvas" }, true],
  [{ search: "?variant=other", pathname: "/settings", hash: "" }, false],
  [{ search: "", pathname: "/gpu-canvasx", hash: "" }, false],
])("variant of %j is %s", (location, expected) => {
  expect(isGpuVariant(location)).toBe(expected);
});
