// The relay client against a scripted dock: sockets the test opens and closes, heartbeats it
// answers, and a desktop whose folders are a real temporary tree (links included).
import { mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { readFile, realpath } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { DesktopRelayClient, PROMPT_MAX_CHARS, REMOTE_OFF, shouldRunRelay, type DesktopAccess, type RelayDeps, type SocketLike } from "./relayClient";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Array<Record<string, unknown>> = [];
  onopen: (() => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

const tree = mkdtempSync(join(tmpdir(), "relay-"));
const ws = join(tree, "ws");
mkdirSync(ws);
writeFileSync(join(ws, "a.txt"), "inside");
writeFileSync(join(tree, "secret.txt"), "outside");
symlinkSync(join(tree, "secret.txt"), join(ws, "link.txt"));
afterAll(() => rmSync(tree, { recursive: true, force: true }));

let sockets: FakeSocket[];
let heartbeats: Array<{ status: number; body: Record<string, unknown> | null }>;
let registrations: number;
let online: (() => void) | null;

const desktop: DesktopAccess = {
  workspaceDir: async () => realpathSync(ws),
  canonicalize: (p) => realpath(p),
  readDir: async (p) => ({ dir: p }),
  readFile: (p) => readFile(p, "utf8"),
  sessions: async () => ({ sessions: [] }),
  startTurn: async (_req, onEvent) => {
    onEvent({ type: "text-delta", text: "a" });
    onEvent({ type: "finish" });
  },
  steer: async () => true,
  cancel: async () => true,
  shellOpen: async () => 7,
  shellRun: async (_id, _command, cwd) => ({ stdout: `${cwd}\n`, stderr: "", exit_code: 0 }),
  shellClose: async () => {},
};

function client(overrides: Partial<RelayDeps> = {}) {
  const deps: RelayDeps = {
    apiBase: () => "http://127.0.0.1:1",
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    heartbeat: async () => heartbeats.shift() ?? { status: 200, body: {} },
    reRegister: async () => {
      registrations++;
      await new Promise((r) => setTimeout(r, 10));
      return { runnerId: `r${registrations + 1}`, runnerToken: "t2" };
    },
    isOnline: () => true,
    listenNetwork: (on) => {
      online = on;
      return () => (online = null);
    },
    collectWorkspaces: async () => ({ activeWorkspace: ws, workspaces: [ws] }),
    platform: () => "linux",
    desktop,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    ...overrides,
  };
  return new DesktopRelayClient({ runnerId: "r1", runnerToken: "t1" }, deps);
}

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  heartbeats = [];
  registrations = 0;
  online = null;
});
afterEach(() => vi.useRealTimers());

describe("connection", () => {
  test("waits 1, 2 and 4 s after failures, 1 s again after an open, and never more than 30 s", async () => {
    const c = client();
    c.start();
    const waits: number[] = [];
    const failAndMeasure = async () => {
      const before = sockets.length;
      sockets.at(-1)!.drop();
      let waited = 0;
      while (sockets.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      waits.push(waited);
    };
    for (let i = 0; i < 3; i++) await failAndMeasure();
    sockets.at(-1)!.open();
    expect(sockets.at(-1)!.sent[0]).toMatchObject({ type: "runner.hello", runnerId: "r1", kind: "desktop_headless" });
    await failAndMeasure();
    for (let i = 0; i < 7; i++) await failAndMeasure();
    expect(waits.slice(0, 4)).toEqual([1000, 2000, 4000, 1000]);
    expect(Math.max(...waits)).toBe(30000);
    expect(sockets[0].url).toBe("ws://127.0.0.1:1/v1/runners/r1/dock?token=t1");
    c.stop();
  });

  test("the online event connects at once instead of waiting", async () => {
    const c = client();
    c.start();
    sockets[0].drop();
    await vi.advanceTimersByTimeAsync(10);
    expect(sockets).toHaveLength(1);
    online!();
    expect(sockets).toHaveLength(2);
    c.stop();
  });

  test("a revoked runner (4004, twice) registers once and reconnects with the fresh identity", async () => {
    const c = client();
    c.start();
    sockets[0].drop(4004);
    sockets[0].drop(4004);
    await vi.advanceTimersByTimeAsync(20);
    expect(registrations).toBe(1);
    expect(sockets.at(-1)!.url).toContain("/runners/r2/dock?token=t2");
    c.stop();
  });

  test("nothing starts without consent or while the back end's dock is this desktop's connection", () => {
    expect([
      shouldRunRelay(false, {}),
      shouldRunRelay(true, { dockRunning: true }),
      shouldRunRelay(true, { dockRunning: false }),
      shouldRunRelay(true, null),
    ]).toEqual([false, false, true, true]);
  });
});

// Starts a client whose first heartbeat answers `grant`, and sends one request after it.
async function ask(message: Record<string, unknown>, grant: Record<string, unknown> | null) {
  heartbeats = [grant ? { status: 200, body: { enabled: true, permissions: grant } } : { status: 500, body: null }];
  const c = client();
  c.start();
  await vi.advanceTimersByTimeAsync(0);
  if (!grant) c.setRemoteControlEnabled(true);
  const answers: Array<Record<string, unknown>> = [];
  await c.handle(JSON.stringify({ requestId: "q", ...message }), (a) => void answers.push(a));
  c.stop();
  return answers;
}

const ALL = { allowRead: true, allowWrite: true, allowShell: true, allowExternal: false };

describe("requests", () => {
  // [what, message, heartbeat grant (null: none yet), the answers' types, the error if refused]
  const table: Array<[string, Record<string, unknown>, Record<string, unknown> | null, string[], string | null]> = [
    [
      "shell off",
      { type: "runner.terminal.run", command: "pwd" },
      { ...ALL, allowShell: false },
      ["runner.error"],
      "Shell permission is disabled for this device",
    ],
    [
      "a path climbing out",
      { type: "runner.fs.read", path: "../../etc/passwd" },
      ALL,
      ["runner.error"],
      "Access denied: path must stay inside the active workspace",
    ],
    ["a link pointing out", { type: "runner.fs.read", path: "link.txt" }, ALL, ["runner.error"], "Access denied: path must stay inside the active workspace"],
    [
      "a path that does not exist",
      { type: "runner.fs.read", path: "nope.txt" },
      ALL,
      ["runner.error"],
      "Access denied: path must stay inside the active workspace",
    ],
    [
      "a prompt one over the limit",
      { type: "runner.prompt", prompt: "x".repeat(PROMPT_MAX_CHARS + 1) },
      ALL,
      ["runner.error"],
      "Prompt exceeds maximum allowed length",
    ],
    [
      "a read before any heartbeat granted it",
      { type: "runner.fs.read", path: "a.txt" },
      null,
      ["runner.error"],
      "Read permission is disabled for this device",
    ],
    ["a read inside", { type: "runner.fs.read", path: "a.txt" }, ALL, ["runner.fs.read.result"], null],
    [
      "a prompt",
      { type: "runner.prompt", prompt: "hi", sessionId: "s" },
      ALL,
      ["runner.prompt.accepted", "runner.event", "runner.event", "runner.prompt.result"],
      null,
    ],
    ["ping", { type: "ping" }, null, ["pong"], null],
    ["junk", { nottype: 1 }, ALL, [], null],
  ];
  test.each(table)("%s", async (_what, message, grant, types, error) => {
    const answers = await ask(message, grant);
    expect(answers.map((a) => a.type)).toEqual(types);
    if (error) expect(answers[0].error).toBe(error);
  });

  test("a read answers the file; a shell command with an outside cwd runs in the workspace", async () => {
    expect((await ask({ type: "runner.fs.read", path: "a.txt" }, ALL))[0].data).toBe("inside");
    const [out] = await ask({ type: "runner.terminal.run", command: "pwd", cwd: tree }, ALL);
    expect(out).toMatchObject({ type: "runner.terminal.output", stdout: `${realpathSync(ws)}\n`, exitCode: 0 });
  });

  test("a heartbeat answered 403 turns remote control off", async () => {
    heartbeats = [
      { status: 200, body: { enabled: true, permissions: ALL } },
      { status: 403, body: null },
    ];
    const c = client();
    c.start();
    await vi.advanceTimersByTimeAsync(30_000);
    const answers: Array<Record<string, unknown>> = [];
    await c.handle(JSON.stringify({ type: "runner.sessions", requestId: "q" }), (a) => void answers.push(a));
    expect(answers).toEqual([{ type: "runner.error", requestId: "q", error: REMOTE_OFF }]);
    c.stop();
  });
});
