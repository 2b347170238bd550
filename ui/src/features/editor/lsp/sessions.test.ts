// The session manager with scripted spawns and an injected clock: sharing, the idle shutdown,
// the session cap, crash blocking and the back-off.
import { beforeEach, describe, expect, test, vi } from "vitest";

import type { ServerPreset } from "./presets";
import { IDLE_SHUTDOWN_MS, SessionManager, type SessionDeps } from "./sessions";
import { lspStore } from "./store";
import { MemoryTransport } from "./testTransport";

const preset: ServerPreset = { id: "ts", name: "TS", command: "tsls", args: ["--stdio"], languages: { ts: "typescript" }, rootMarkers: ["package.json"] };

function setup(activation: Record<string, unknown> = { ts: "enabled" }) {
  const spawned: MemoryTransport[] = [];
  const toasts: [string, string][] = [];
  const detects: string[] = [];
  let clock = 1_000_000;
  const deps: SessionDeps = {
    presets: () => [preset],
    activation: () => activation,
    isLocal: () => true,
    detect: async (command) => (detects.push(command), `/usr/bin/${command}`),
    // The root is the path's first two segments: /w/<project>.
    resolveRoot: async (path) => path.split("/").slice(0, 3).join("/"),
    hostPid: async () => 42,
    start: async () => {
      const t = new MemoryTransport();
      spawned.push(t);
      return t;
    },
    toast: (title, description) => void toasts.push([title, description]),
    now: () => clock,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  };
  const m = new SessionManager(deps);
  return { m, spawned, toasts, detects, tick: (ms: number) => ((clock += ms), vi.advanceTimersByTimeAsync(ms)) };
}

beforeEach(() => {
  vi.useFakeTimers();
  lspStore.setState({ sessions: {}, detected: {}, generations: {}, failed: {} });
  return () => vi.useRealTimers();
});

describe("sessions", () => {
  test("two editors of one root share a server; the last release closes the document and, 180 s later, the server", async () => {
    const { m, spawned, detects } = setup();
    const [a, b] = await Promise.all([m.acquire("/w/p/a.ts"), m.acquire("/w/p/b.ts")]);
    expect(spawned).toHaveLength(1);
    expect(detects).toEqual(["tsls"]);
    expect(a?.session).toBe(b?.session);
    expect(a?.languageId).toBe("typescript");
    await vi.advanceTimersByTimeAsync(0);
    expect(lspStore.getState().sessions[a!.session.key].status).toBe("running");
    a!.session.opened.add(a!.uri);
    a!.release();
    expect(spawned[0].methods()).toContain("textDocument/didClose");
    b!.release();
    await vi.advanceTimersByTimeAsync(IDLE_SHUTDOWN_MS - 1);
    expect(spawned[0].killed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(spawned[0].methods()).toEqual(expect.arrayContaining(["shutdown", "exit"]));
    expect(spawned[0].killed).toBeGreaterThan(0);
    expect(m.sessions.size).toBe(0);
  });

  test("a preset that is not enabled, or a WSL workspace, gets none", async () => {
    for (const activation of [{}, { ts: "dismissed" }]) expect(await setup(activation).m.acquire("/w/p/a.ts")).toBeNull();
    const s = setup();
    (s.m.deps as { isLocal: () => boolean }).isLocal = () => false;
    expect(await s.m.acquire("/w/p/a.ts")).toBeNull();
    expect(s.spawned).toHaveLength(0);
  });

  test("a preset's fifth root gets none while four run", async () => {
    const { m, spawned } = setup();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const p of ["p1", "p2", "p3", "p4"]) expect(await m.acquire(`/w/${p}/a.ts`)).not.toBeNull();
    expect(await m.acquire("/w/p5/a.ts")).toBeNull();
    expect(spawned).toHaveLength(4);
    expect(warn).toHaveBeenCalledWith("[lsp] session cap reached for ts, skipping /w/p5");
    warn.mockRestore();
  });

  test("crashes re-acquire after 2, 10, then 30 s; the third in 5 minutes blocks the key with the stderr tail", async () => {
    const { m, spawned, toasts, tick } = setup();
    const generation = () => lspStore.getState().generations.ts ?? 0;
    const waits: number[] = [];
    for (let crash = 1; crash <= 3; crash++) {
      const a = await m.acquire("/w/p/a.ts");
      expect(a).not.toBeNull();
      const before = generation();
      spawned.at(-1)!.exit({ stderrTail: `${"x".repeat(400)}boom ${crash}` });
      if (crash === 3) break;
      const bumped = generation();
      let waited = 0;
      while (generation() === bumped) {
        await tick(1000);
        waited += 1000;
      }
      expect(bumped).toBe(before + 1);
      waits.push(waited);
    }
    expect(waits).toEqual([2000, 10_000]);
    expect(toasts.at(-1)![0]).toBe("TS language server keeps crashing");
    expect(toasts.at(-1)![1]).toHaveLength(300);
    expect(toasts.at(-1)![1].endsWith("boom 3")).toBe(true);
    expect(lspStore.getState().failed.ts.endsWith("boom 3")).toBe(true);
    expect(await m.acquire("/w/p/a.ts")).toBeNull();
    // The records expire after five minutes.
    await tick(5 * 60_000);
    expect(await m.acquire("/w/p/a.ts")).not.toBeNull();
  });

  test("an exit with a reason blocks the key at once; stopping the preset forgets it", async () => {
    const { m, spawned, toasts } = setup();
    await m.acquire("/w/p/a.ts");
    spawned[0].exit({ reason: "memory budget exceeded (3072 MB)" });
    expect(toasts).toEqual([["TS language server stopped", "memory budget exceeded (3072 MB)"]]);
    expect(lspStore.getState().failed.ts).toBe("memory budget exceeded (3072 MB)");
    expect(await m.acquire("/w/p/a.ts")).toBeNull();
    await m.stopPreset("ts");
    expect(await m.acquire("/w/p/a.ts")).not.toBeNull();
  });

  test("a failed start toasts and counts as a crash; disabling stops the preset's servers", async () => {
    const s = setup();
    const real = s.m.deps.start;
    (s.m.deps as { start: SessionDeps["start"] }).start = async () => {
      throw new Error("spawn refused");
    };
    expect(await s.m.acquire("/w/p/a.ts")).toBeNull();
    expect(s.toasts).toEqual([["TS language server failed to start", "spawn refused"]]);
    (s.m.deps as { start: SessionDeps["start"] }).start = real;
    await s.m.acquire("/w/p/a.ts");
    s.m.applyActivation({ ts: "dismissed" });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.spawned[0].methods()).toContain("shutdown");
    expect(s.m.sessions.size).toBe(0);
  });
});
