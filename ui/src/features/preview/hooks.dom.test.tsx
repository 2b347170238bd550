// @vitest-environment happy-dom
// The pane's timed hooks under fake timers: when a page is fetched ahead, and how the console
// takes a flood of lines.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { EngineMode } from "./agentBrowser";
import { SnapshotCache } from "./snapshotCache";
import { useConsoleLog } from "./useConsoleLog";
import { useSnapshotPrefetch } from "./useSnapshotPrefetch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame"] }));
afterEach(() => vi.useRealTimers());

function mount<P extends object>(Hook: (p: P) => null, props: P) {
  const root = createRoot(document.createElement("div"));
  const render = (p: P) => act(() => root.render(<Hook {...p} />));
  render(props);
  return { render, unmount: () => act(() => root.unmount()) };
}

describe("fetching ahead", () => {
  interface Props {
    cache: SnapshotCache;
    mode: EngineMode;
    url: string;
    reloadKey: number;
    live: boolean;
  }
  const Prefetch = (p: Props) => (useSnapshotPrefetch(p.cache, p.mode, p.url, p.reloadKey, p.live), null);
  const setup = (url: string) => {
    const fetched: string[] = [];
    const cache = new SnapshotCache(async (u) => (fetched.push(u), "<p>"));
    const props: Props = { cache, mode: "native", url, reloadKey: 0, live: true };
    return { fetched, props, view: mount(Prefetch, props) };
  };

  test("a dev server's page 400 ms after each change and every 8 s; a change restarts the wait", () => {
    const { fetched, props, view } = setup("http://localhost:5173/");
    vi.advanceTimersByTime(399);
    expect(fetched).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fetched).toEqual(["http://localhost:5173/"]);
    vi.advanceTimersByTime(8000 * 2);
    expect(fetched).toHaveLength(3);
    // A reload 200 ms into a period: nothing more of the old timers, the next fetch 400 ms on.
    vi.advanceTimersByTime(200);
    view.render({ ...props, reloadKey: 1 });
    vi.advanceTimersByTime(399);
    expect(fetched).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(fetched).toHaveLength(4);
    view.render({ ...props, reloadKey: 1, url: "http://localhost:5173/b" });
    vi.advanceTimersByTime(8400);
    expect(fetched.slice(4)).toEqual(["http://localhost:5173/b", "http://localhost:5173/b"]);
    view.unmount();
    vi.advanceTimersByTime(60_000);
    expect(fetched).toHaveLength(6);
  });

  test.each([
    ["an embeddable player, once", { url: "https://www.youtube.com/embed/abc123" }, 1],
    ["the snapshot view, never", { mode: "proxied" as const }, 0],
    ["a suspended pane, never", { live: false }, 0],
    ["a site of the web view, never", { url: "https://example.com/" }, 0],
  ])("%s", (_, change, count) => {
    const { fetched, props, view } = setup("http://localhost:5173/");
    view.render({ ...props, ...change });
    vi.advanceTimersByTime(20_000);
    expect(fetched).toHaveLength(count);
  });
});

describe("the console under a flood", () => {
  test("lines logged within one frame are drawn once, the newest 200 in order; clearing drops what waits", () => {
    const seen: { renders: number; log: ReturnType<typeof useConsoleLog> | null } = { renders: 0, log: null };
    const Log = () => {
      seen.renders++;
      seen.log = useConsoleLog();
      return null;
    };
    mount(Log, {});
    const before = seen.renders;
    act(() => {
      for (let i = 0; i < 450; i++) seen.log!.add({ level: "log", message: `line ${i}`, timestamp: "00:00:00" });
    });
    expect(seen.log!.log).toEqual([]);
    act(() => void vi.advanceTimersToNextFrame());
    expect(seen.renders - before).toBe(1);
    expect(seen.log!.log.map((e) => e.message)).toEqual(Array.from({ length: 200 }, (_, i) => `line ${250 + i}`));
    const ids = seen.log!.log.map((e) => e.id);
    expect(ids).toEqual([...ids].sort((a, b) => a - b));

    act(() => {
      seen.log!.add({ level: "warn", message: "late", timestamp: "00:00:01" });
      seen.log!.clear();
    });
    act(() => void vi.advanceTimersToNextFrame());
    expect(seen.log!.log).toEqual([]);
  });
});
