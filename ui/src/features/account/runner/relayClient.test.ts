// The relay client against a scripted dock: sockets the test opens and closes, heartbeats it
// answers, and a desktop whose folders are a real temporary tree (links included).
import { mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { readFile, realpath } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { RemoteTurn } from "../../chat";
import {
  DesktopRelayClient,
  HEARTBEAT_MS,
  PROMPT_MAX_CHARS,
  REMOTE_OFF,
  relayPlan,
  shouldRunRelay,
  type DesktopAccess,
  type RelayDeps,
  type SocketLike,
} from "./relayClient";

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
  runTurn: async (_turn, onEvent) => {
    onEvent({ type: "text-delta", text: "a" });
    onEvent({ type: "finish" });
    return null;
  },
  steer: async () => true,
  cancel: async () => true,
  shellOpen: async () => 7,
  shellRun: async (_id, _command, cwd) => ({ stdout: `${cwd}\n`, stderr: "", exit_code: 0 }),
  shellClose: async () => {},
  browserStatus: async () => ({ running: true }),
  browserScreenshot: async (fullPage) => (fullPage ? "data:image/png;base64,RlVMTA==" : "data:image/png;base64,Vklldw=="),
  browserNavigate: async (url) => `${url}#landed`,
};

// A session of 250 messages, m0 the oldest.
const longSession = Array.from({ length: 250 }, (_, i) => ({ id: `m${i}`, role: "user", parts: [] }));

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
    sessionMessages: async (id) => (id === "long" ? longSession : []),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    heartbeatMs: HEARTBEAT_MS,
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
      shouldRunRelay(false, { dockRunning: false }),
      shouldRunRelay(true, { dockRunning: true }),
      shouldRunRelay(true, { dockRunning: false }),
      shouldRunRelay(true, null),
    ]).toEqual([false, false, true, true]);
  });

  test("a sign-in registers the desktop; only consent lets it take requests; the back end's dock stands in for both", () => {
    expect([
      relayPlan(false, true, { dockRunning: false }),
      relayPlan(true, false, { dockRunning: false }),
      relayPlan(true, false, null),
      relayPlan(true, true, { dockRunning: false }),
      relayPlan(true, true, { dockRunning: true }),
      relayPlan(true, false, { dockRunning: true }),
    ]).toEqual(["none", "register", "register", "serve", "none", "none"]);
  });
});

// Starts a client whose first heartbeat answers `grant`, and sends one request after it.
async function ask(message: Record<string, unknown>, grant: Record<string, unknown> | null, overrides: Partial<RelayDeps> = {}) {
  heartbeats = [grant ? { status: 200, body: { enabled: true, permissions: grant } } : { status: 500, body: null }];
  const c = client(overrides);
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
    ["a peer-to-peer offer: answered over the socket only, so never", { type: "p2p.offer", peerId: "p", sdp: "v=0" }, ALL, [], null],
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

describe("a remote prompt", () => {
  // How the desktop's turn goes: it ends, it fails with an error event, or its command fails
  // with a bare text (as the back end's commands do) before any error event.
  const running = (turns: RemoteTurn[], outcome: "ends" | "fails" | "rejects"): DesktopAccess => ({
    ...desktop,
    runTurn: async (turn, onEvent) => {
      turns.push(turn);
      onEvent({ type: "text-delta", delta: "a" });
      if (outcome === "rejects") throw "connection refused";
      if (outcome === "ends") return (onEvent({ type: "finish" }), null);
      onEvent({ type: "error", errorText: "model not found" });
      return "model not found";
    },
  });
  // [what, the request's fields, how the turn goes, the model asked for, the answers' types, the result's fields]
  const table: Array<[string, Record<string, unknown>, "ends" | "fails" | "rejects", string | null, string[], Record<string, unknown>]> = [
    ["no model: the window's own", {}, "ends", null, ["runner.prompt.accepted", "runner.event", "runner.event", "runner.prompt.result"], { status: 200 }],
    [
      '"default": the window\'s own',
      { modelId: "default" },
      "ends",
      null,
      ["runner.prompt.accepted", "runner.event", "runner.event", "runner.prompt.result"],
      { status: 200 },
    ],
    [
      "the peer's model",
      { modelId: "gpt-5.6", providerId: "anthropic" },
      "ends",
      "gpt-5.6",
      ["runner.prompt.accepted", "runner.event", "runner.event", "runner.prompt.result"],
      { status: 200 },
    ],
    [
      "a failed turn",
      {},
      "fails",
      null,
      ["runner.prompt.accepted", "runner.event", "runner.event", "runner.prompt.result"],
      { status: 500, error: "model not found" },
    ],
    [
      "a command failing with a bare text",
      {},
      "rejects",
      null,
      ["runner.prompt.accepted", "runner.event", "runner.prompt.result"],
      { status: 500, error: "connection refused" },
    ],
  ];
  test.each(table)("%s", async (_what, fields, outcome, model, types, result) => {
    const turns: RemoteTurn[] = [];
    const answers = await ask({ type: "runner.prompt", prompt: "  hi  ", sessionId: "s", ...fields }, ALL, { desktop: running(turns, outcome) });
    expect(answers.map((a) => a.type)).toEqual(types);
    expect(answers.at(-1)).toEqual({ type: "runner.prompt.result", requestId: "q", sessionId: "s", ...result });
    expect(answers.slice(1, -1).every((a) => a.requestId === "q" && a.sessionId === "s")).toBe(true);
    const root = realpathSync(ws);
    expect(turns).toEqual([
      {
        sessionId: "s",
        prompt: "hi",
        modelId: model,
        workspaceRoot: root,
        allowedRoots: [root],
        sandboxMode: "workspace-write",
        permissionMode: "approve-safe",
      },
    ]);
  });
});

describe("session messages, steering and the automated browser", () => {
  const NONE = { allowRead: false, allowWrite: false, allowShell: false, allowExternal: false };
  const READ = { ...NONE, allowRead: true };
  // [what, message, grant, the one answer expected (partly)]
  const table: Array<[string, Record<string, unknown>, Record<string, unknown> | null, Record<string, unknown>]> = [
    ["messages without a session id", { type: "runner.session.messages" }, READ, { type: "runner.error", error: "Missing sessionId" }],
    [
      "messages of a session id that climbs",
      { type: "runner.session.messages", sessionId: "../../etc" },
      READ,
      { type: "runner.error", error: "Invalid sessionId" },
    ],
    [
      "messages before any heartbeat granted reading",
      { type: "runner.session.messages", sessionId: "long" },
      null,
      { type: "runner.error", error: "Read permission is disabled for this device" },
    ],
    [
      "messages of a session the store does not know",
      { type: "runner.session.messages", sessionID: "other" },
      READ,
      { type: "runner.session.messages.result", sessionId: "other", messages: [] },
    ],
    [
      "a steer with write off",
      { type: "runner.steer", prompt: "go", sessionId: "s" },
      READ,
      { type: "runner.error", error: "Write permission is disabled for this device" },
    ],
    ["a blank steer", { type: "runner.steer", prompt: "  ", sessionId: "s" }, ALL, { type: "runner.error", error: "Prompt cannot be empty" }],
    [
      "a steer one over the limit",
      { type: "runner.steer", prompt: "x".repeat(PROMPT_MAX_CHARS + 1), sessionId: "s" },
      ALL,
      { type: "runner.error", error: "Prompt exceeds maximum allowed length" },
    ],
    [
      "a steer of a session id with a slash",
      { type: "runner.steer", prompt: "go", sessionId: "a/b" },
      ALL,
      { type: "runner.error", error: "Invalid sessionId" },
    ],
    ["a cancel of a session id with a NUL", { type: "runner.cancel", sessionId: "a\u0000b" }, NONE, { type: "runner.error", error: "Invalid sessionId" }],
    ["a cancel without a session id", { type: "runner.cancel" }, NONE, { type: "runner.cancel.result", sessionId: "default", cancelled: true }],
    [
      "a snapshot with reading off",
      { type: "runner.browser.snapshot" },
      { ...ALL, allowRead: false },
      { type: "runner.error", error: "Read permission is disabled for this device" },
    ],
    [
      "a full-page snapshot",
      { type: "runner.browser.snapshot", fullPage: true },
      READ,
      { type: "runner.browser.snapshot.result", status: { running: true }, screenshot: "data:image/png;base64,RlVMTA==" },
    ],
    [
      "a navigation with neither external nor write",
      { type: "runner.browser.navigate", url: "https://example.test/" },
      READ,
      { type: "runner.error", error: "External/write permission is disabled for this device" },
    ],
    [
      "a javascript: address",
      { type: "runner.browser.navigate", url: "javascript:alert(1)" },
      ALL,
      { type: "runner.error", error: "A valid http(s) URL is required" },
    ],
    [
      "a file: address",
      { type: "runner.browser.navigate", url: "file:///etc/passwd" },
      ALL,
      { type: "runner.error", error: "A valid http(s) URL is required" },
    ],
    ["no address", { type: "runner.browser.navigate" }, ALL, { type: "runner.error", error: "A valid http(s) URL is required" }],
    [
      "an upper-case scheme with external access only",
      { type: "runner.browser.navigate", url: "HTTPS://Example.test/a" },
      { ...NONE, allowExternal: true },
      { type: "runner.browser.snapshot.result", url: "https://example.test/a#landed", screenshot: "data:image/png;base64,Vklldw==" },
    ],
  ];
  test.each(table)("%s", async (_what, message, grant, expected) => {
    const answers = await ask(message, grant);
    expect(answers).toHaveLength(1);
    expect(answers[0]).toMatchObject({ requestId: "q", ...expected });
  });

  test("a session's messages are its newest 200, oldest first", async () => {
    const [answer] = await ask({ type: "runner.session.messages", sessionId: "long" }, READ);
    const ids = (answer.messages as Array<{ id: string }>).map((m) => m.id);
    expect([ids.length, ids[0], ids.at(-1)]).toEqual([200, "m50", "m249"]);
  });

  test("a steer reaches the running turn with its session and trimmed text, and answers what the turn said", async () => {
    const steer = vi.fn(async () => ({ status: "queued" }));
    const [answer] = await ask({ type: "runner.steer", content: "  look left  ", sessionID: "s-1" }, ALL, { desktop: { ...desktop, steer } });
    expect(steer).toHaveBeenCalledWith("s-1", "look left");
    expect(answer).toEqual({ type: "runner.steer.accepted", requestId: "q", sessionId: "s-1", result: { status: "queued" } });
  });

  test("a failed picture is null, a failed navigation is the error, and nothing runs outside the desktop", async () => {
    const broken = {
      ...desktop,
      browserStatus: async () => Promise.reject(new Error("no browser")),
      browserScreenshot: async () => Promise.reject(new Error("no picture")),
      browserNavigate: async () => Promise.reject(new Error("net::ERR_NAME_NOT_RESOLVED")),
    };
    expect((await ask({ type: "runner.browser.snapshot" }, READ, { desktop: broken }))[0]).toMatchObject({ status: null, screenshot: null });
    expect((await ask({ type: "runner.browser.navigate", url: "http://x.test/" }, ALL, { desktop: broken }))[0]).toMatchObject({
      type: "runner.error",
      error: "net::ERR_NAME_NOT_RESOLVED",
    });
    const outside: Array<[Record<string, unknown>, string]> = [
      [{ type: "runner.steer", prompt: "go" }, "Steer requires the desktop runtime"],
      [{ type: "runner.browser.snapshot" }, "Browser streaming requires the desktop runtime"],
      [{ type: "runner.browser.navigate", url: "http://x.test/" }, "Browser navigation requires the desktop runtime"],
    ];
    for (const [message, error] of outside) expect((await ask(message, ALL, { desktop: null }))[0].error).toBe(error);
  });
});
