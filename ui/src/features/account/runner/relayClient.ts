// The desktop's side of the cloud's dock: one socket to the cloud, a heartbeat that carries
// the device's permissions back, and the requests a remote peer may make of this desktop.
// Nothing is granted until a heartbeat grants it, and nothing runs unless the user turned
// remote control on (the caller's decision; this client only starts when asked).
import type { RemoteTurn } from "../../chat";
import { buildDockWsUrl, isPathInsideWorkspace } from "./workspacePath";

export const HEARTBEAT_MS = 30_000;
export const BACKOFF_START_MS = 1_000;
export const BACKOFF_MAX_MS = 30_000;
export const PROMPT_MAX_CHARS = 64_000;
export const SESSION_MESSAGES_MAX = 200;
export const URL_MAX_CHARS = 8_192;
const REVOKED_CODES = new Set([4001, 4004, 1008]);

export interface Permissions {
  allowRead: boolean;
  allowWrite: boolean;
  allowShell: boolean;
  allowExternal: boolean;
}

export interface SocketLike {
  readonly readyState: number; // 1 = open
  send(text: string): void;
  close(code?: number, reason?: string): void;
  onopen: (() => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export interface RunnerCredentials {
  runnerId: string;
  runnerToken: string;
}

type Answer = Record<string, unknown>;

// What the desktop can do for a peer; absent outside the desktop shell.
export interface DesktopAccess {
  workspaceDir(): Promise<string | null>;
  canonicalize(path: string): Promise<string>;
  readDir(path: string): Promise<unknown>;
  readFile(path: string): Promise<unknown>;
  sessions(): Promise<unknown>;
  // Runs an agent turn here; settles once it has ended, with its error text when it failed.
  runTurn(turn: RemoteTurn, onEvent: (event: unknown) => void): Promise<string | null>;
  steer(sessionId: string, prompt: string): Promise<unknown>;
  cancel(sessionId: string): Promise<boolean>;
  shellOpen(cwd: string): Promise<number>;
  shellRun(id: number, command: string, cwd: string, timeoutSecs?: number): Promise<Answer>;
  shellClose(id: number): Promise<void>;
  browserStatus(): Promise<unknown>;
  // A picture of the automated browser's page as a data URL; null when none could be taken.
  browserScreenshot(fullPage: boolean): Promise<string | null>;
  // Loads the address in the automated browser and answers where it ended up.
  browserNavigate(url: string): Promise<string>;
}

export interface RelayDeps {
  apiBase(): string;
  openSocket(url: string): SocketLike;
  heartbeat(credentials: RunnerCredentials, body: Answer): Promise<{ status: number; body: Answer | null }>;
  // Forgets the stored credentials and registers again; null when that fails.
  reRegister(): Promise<RunnerCredentials | null>;
  isOnline(): boolean;
  listenNetwork(onOnline: () => void, onOffline: () => void): () => void;
  collectWorkspaces(): Promise<{ activeWorkspace: string | null; workspaces: string[] }>;
  platform(): string;
  desktop: DesktopAccess | null;
  // A chat session's messages as the chat store holds them, oldest first.
  sessionMessages(sessionId: string): Promise<unknown[]>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  // How often the heartbeat goes (HEARTBEAT_MS but in tests, which wait for its grants).
  heartbeatMs: number;
}

export const REMOTE_OFF = "Remote control is disabled for this device";
const DENIED_PATH = "Access denied: path must stay inside the active workspace";
const BAD_URL = "A valid http(s) URL is required";

const RPC_FAILED = "Failed to execute runner RPC";

// The back end's commands fail with their error text itself, not an Error.
function messageOf(error: unknown): string | null {
  if (error instanceof Error) return error.message || null;
  return typeof error === "string" && error ? error : null;
}

class RunnerError extends Error {}
const fail = (message: string): never => {
  throw new RunnerError(message);
};

// Session ids reach the back end's own storage, which takes only these.
const SESSION_ID = /^[A-Za-z0-9._-]{1,128}$/;
function checkSession(id: string): void {
  if (!SESSION_ID.test(id) || id === "." || id === "..") fail("Invalid sessionId");
}

// The prompt text of a prompt or steer request: trimmed, not empty, within the limit.
function promptOf(msg: Record<string, unknown>): string {
  const raw = typeof msg.prompt === "string" && msg.prompt.trim() ? msg.prompt : typeof msg.content === "string" ? msg.content : "";
  const prompt = raw.trim();
  if (!prompt) fail("Prompt cannot be empty");
  if (prompt.length > PROMPT_MAX_CHARS) fail("Prompt exceeds maximum allowed length");
  return prompt;
}

function webUrl(value: unknown): string {
  if (typeof value !== "string" || value.length > URL_MAX_CHARS) return fail(BAD_URL);
  try {
    const url = new URL(value.trim());
    if (url.protocol === "http:" || url.protocol === "https:") return url.href;
  } catch {
    // not an address at all
  }
  return fail(BAD_URL);
}

export class DesktopRelayClient {
  // Nothing is allowed before the cloud says so in a heartbeat.
  permissions: Permissions = { allowRead: false, allowWrite: false, allowShell: false, allowExternal: false };
  enabled = false;
  private socket: SocketLike | null = null;
  private stopped = true;
  private backoff = BACKOFF_START_MS;
  private reconnectTimer: unknown = null;
  private heartbeatTimer: unknown = null;
  private reRegistering = false;
  private unlistenNetwork: (() => void) | null = null;

  constructor(
    private credentials: RunnerCredentials,
    private readonly deps: RelayDeps,
  ) {}

  get runnerId(): string {
    return this.credentials.runnerId;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.unlistenNetwork = this.deps.listenNetwork(
      () => this.onOnline(),
      () => this.cancelReconnect(),
    );
    this.connect();
    void this.beat();
    this.heartbeatTimer = this.deps.setInterval(() => void this.beat(), this.deps.heartbeatMs);
  }

  stop(): void {
    this.stopped = true;
    this.unlistenNetwork?.();
    this.unlistenNetwork = null;
    this.cancelReconnect();
    if (this.heartbeatTimer !== null) this.deps.clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
    this.closeSocket("Client stopped");
  }

  setRemoteControlEnabled(enabled: boolean): void {
    this.enabled = enabled;
    if (!enabled) this.closeSocket("Remote control disabled");
    else if (!this.stopped && !this.socket) this.connect();
  }

  updatePermissions(partial: Partial<Permissions>): void {
    this.permissions = { ...this.permissions, ...partial };
  }

  private closeSocket(reason: string): void {
    const s = this.socket;
    this.socket = null;
    if (!s) return;
    s.onclose = null;
    s.onmessage = null;
    s.onopen = null;
    s.close(1000, reason);
  }

  private connect(): void {
    if (this.stopped || !this.deps.isOnline()) return;
    let socket: SocketLike;
    try {
      socket = this.deps.openSocket(buildDockWsUrl(this.deps.apiBase(), this.credentials.runnerId, this.credentials.runnerToken));
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.backoff = BACKOFF_START_MS;
      socket.send(JSON.stringify({ type: "runner.hello", runnerId: this.credentials.runnerId, kind: "desktop_headless", platform: this.deps.platform() }));
    };
    socket.onclose = (event) => {
      if (this.socket === socket) this.socket = null;
      if (this.stopped) return;
      if (REVOKED_CODES.has(event.code)) void this.reRegister();
      else this.scheduleReconnect();
    };
    socket.onmessage = (event) => void this.handle(event.data, (answer) => socket.readyState === 1 && socket.send(JSON.stringify(answer)));
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer !== null) return;
    const wait = this.backoff;
    this.reconnectTimer = this.deps.setTimeout(() => {
      this.reconnectTimer = null;
      this.backoff = Math.min(this.backoff * 2, BACKOFF_MAX_MS);
      this.connect();
    }, wait);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) this.deps.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private onOnline(): void {
    this.backoff = BACKOFF_START_MS;
    if (this.socket) return;
    this.cancelReconnect();
    this.connect();
  }

  private async reRegister(): Promise<void> {
    if (this.reRegistering || this.stopped) return;
    this.reRegistering = true;
    try {
      const fresh = await this.deps.reRegister();
      if (!fresh || this.stopped) return;
      this.credentials = fresh;
      this.backoff = BACKOFF_START_MS;
      this.cancelReconnect();
      if (!this.socket) this.connect();
    } finally {
      this.reRegistering = false;
    }
  }

  private async beat(): Promise<void> {
    if (this.stopped) return;
    try {
      const workspaces = await this.deps.collectWorkspaces();
      const answer = await this.deps.heartbeat(this.credentials, { platform: this.deps.platform(), ...workspaces });
      if (answer.status === 401 || answer.status === 404) return void this.reRegister();
      if (answer.status === 403) return this.setRemoteControlEnabled(false);
      if (answer.status < 200 || answer.status >= 300 || !answer.body) return;
      const p = answer.body.permissions;
      if (p && typeof p === "object") {
        const granted: Partial<Permissions> = {};
        for (const k of ["allowRead", "allowWrite", "allowShell", "allowExternal"] as const) {
          const v = (p as Record<string, unknown>)[k];
          if (typeof v === "boolean") granted[k] = v;
        }
        this.updatePermissions(granted);
      }
      if (typeof answer.body.enabled === "boolean") this.setRemoteControlEnabled(answer.body.enabled);
    } catch {
      // A heartbeat lost to the network is simply the next one's job.
    }
  }

  // One message from the socket or a data channel; `reply` sends on the same way back.
  async handle(data: unknown, reply: (answer: Answer) => void): Promise<void> {
    let msg: Answer;
    try {
      const parsed: unknown = typeof data === "string" ? JSON.parse(data) : null;
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed) || typeof (parsed as Answer).type !== "string") return;
      msg = parsed as Answer;
    } catch {
      return;
    }
    const type = msg.type as string;
    const requestId = msg.requestId;
    if (type === "ping") return reply({ type: "pong" });
    if (!this.enabled) return reply({ type: "runner.error", requestId, error: REMOTE_OFF });
    try {
      await this.request(type, msg, reply);
    } catch (error) {
      reply({ type: "runner.error", requestId, error: messageOf(error) ?? RPC_FAILED });
    }
  }

  private need(flag: keyof Permissions, message: string): void {
    if (!this.permissions[flag]) fail(message);
  }

  private async workspace(d: DesktopAccess): Promise<string> {
    return (await d.workspaceDir()) ?? fail("Filesystem access requires the desktop runtime");
  }

  // The path must stay inside the workspace once links are resolved; a path that does not
  // resolve is refused rather than checked as text.
  private async insideWorkspace(d: DesktopAccess, path: string, root: string): Promise<string> {
    if (!isPathInsideWorkspace(path, root)) fail(DENIED_PATH);
    let real: string;
    let realRoot: string;
    try {
      const absolute = /^([A-Za-z]:)?[\\/]/.test(path) ? path : `${root}/${path}`;
      [real, realRoot] = await Promise.all([d.canonicalize(absolute), d.canonicalize(root)]);
    } catch {
      return fail(DENIED_PATH);
    }
    if (!isPathInsideWorkspace(real, realRoot)) fail(DENIED_PATH);
    return real;
  }

  private async cwdIn(d: DesktopAccess, cwd: unknown, root: string): Promise<string> {
    if (typeof cwd !== "string" || cwd.trim() === "") return root;
    try {
      return await this.insideWorkspace(d, cwd.trim(), root);
    } catch {
      return root;
    }
  }

  private async request(type: string, msg: Answer, reply: (answer: Answer) => void): Promise<void> {
    const d = this.deps.desktop;
    const requestId = msg.requestId;
    const sessionId = typeof msg.sessionId === "string" ? msg.sessionId : typeof msg.sessionID === "string" ? msg.sessionID : "default";
    switch (type) {
      case "runner.fs.list": {
        this.need("allowRead", "Read permission is disabled for this device");
        if (!d) return fail("Filesystem access requires the desktop runtime");
        const root = await this.workspace(d);
        const asked = typeof msg.path === "string" && msg.path.trim() ? msg.path.trim() : root;
        const path = await this.insideWorkspace(d, asked, root);
        return reply({ type: "runner.fs.list.result", requestId, data: await d.readDir(path) });
      }
      case "runner.fs.read": {
        this.need("allowRead", "Read permission is disabled for this device");
        if (!d || typeof msg.path !== "string" || !msg.path.trim()) return fail("Missing path or desktop runtime");
        const root = await this.workspace(d);
        const path = await this.insideWorkspace(d, msg.path.trim(), root);
        return reply({ type: "runner.fs.read.result", requestId, data: await d.readFile(path) });
      }
      case "runner.sessions":
        this.need("allowRead", "Read permission is disabled for this device");
        return reply({ type: "runner.sessions.result", requestId, data: d ? await d.sessions() : { sessions: [] } });
      case "runner.prompt": {
        this.need("allowWrite", "Write permission is disabled for this device");
        const prompt = promptOf(msg);
        checkSession(sessionId);
        if (!d) return fail("Prompt execution requires the desktop runtime");
        const root = (await d.workspaceDir()) ?? ".";
        reply({ type: "runner.prompt.accepted", requestId, sessionId });
        // Without a model of the peer's the turn runs on this window's choice; the provider
        // always follows the model, so a key never goes to a provider the model is not on.
        const modelId = typeof msg.modelId === "string" && msg.modelId && msg.modelId !== "default" ? msg.modelId : null;
        const error = await d
          .runTurn(
            {
              sessionId,
              prompt,
              modelId,
              workspaceRoot: root,
              allowedRoots: [root],
              sandboxMode: this.permissions.allowWrite ? "workspace-write" : "read-only",
              permissionMode: this.permissions.allowShell ? "approve-safe" : "ask",
            },
            (event) => reply({ type: "runner.event", requestId, sessionId, event }),
          )
          .catch((e: unknown) => messageOf(e) ?? RPC_FAILED);
        // Once accepted, a prompt always ends with its result, a failed turn's carrying why.
        if (error === null) return reply({ type: "runner.prompt.result", requestId, sessionId, status: 200 });
        return reply({ type: "runner.prompt.result", requestId, sessionId, status: 500, error });
      }
      case "runner.steer": {
        this.need("allowWrite", "Write permission is disabled for this device");
        const prompt = promptOf(msg);
        checkSession(sessionId);
        if (!d) return fail("Steer requires the desktop runtime");
        return reply({ type: "runner.steer.accepted", requestId, sessionId, result: await d.steer(sessionId, prompt) });
      }
      case "runner.cancel":
        checkSession(sessionId);
        return reply({ type: "runner.cancel.result", requestId, sessionId, cancelled: d ? await d.cancel(sessionId) : false });
      case "runner.terminal.open": {
        this.need("allowShell", "Shell permission is disabled for this device");
        if (!d) return fail("Terminal requires the desktop runtime");
        const cwd = await this.cwdIn(d, msg.cwd, await this.workspace(d));
        return reply({ type: "runner.terminal.opened", requestId, terminalId: await d.shellOpen(cwd), cwd });
      }
      case "runner.terminal.run": {
        this.need("allowShell", "Shell permission is disabled for this device");
        const command = typeof msg.command === "string" ? msg.command.trim() : "";
        if (!command) return fail("Command cannot be empty");
        if (!d) return fail("Terminal requires the desktop runtime");
        const cwd = await this.cwdIn(d, msg.cwd, await this.workspace(d));
        const id = typeof msg.terminalId === "number" ? msg.terminalId : await d.shellOpen(cwd);
        const out = await d.shellRun(id, command, cwd, typeof msg.timeoutSecs === "number" ? msg.timeoutSecs : undefined);
        return reply({
          type: "runner.terminal.output",
          requestId,
          terminalId: id,
          stdout: out.stdout,
          stderr: out.stderr,
          exitCode: out.exit_code ?? out.exitCode ?? null,
          timedOut: out.timed_out ?? out.timedOut ?? false,
          truncated: out.truncated ?? false,
          cwdAfter: out.cwd_after ?? out.cwdAfter ?? null,
        });
      }
      case "runner.terminal.close":
        if (d && typeof msg.terminalId === "number") await d.shellClose(msg.terminalId);
        return reply({ type: "runner.terminal.closed", requestId, terminalId: msg.terminalId });
      case "runner.session.messages": {
        this.need("allowRead", "Read permission is disabled for this device");
        const asked = typeof msg.sessionId === "string" ? msg.sessionId : typeof msg.sessionID === "string" ? msg.sessionID : "";
        if (!asked) return fail("Missing sessionId");
        checkSession(asked);
        const messages = await this.deps.sessionMessages(asked);
        return reply({ type: "runner.session.messages.result", requestId, sessionId: asked, messages: messages.slice(-SESSION_MESSAGES_MAX) });
      }
      case "runner.browser.snapshot": {
        this.need("allowRead", "Read permission is disabled for this device");
        if (!d) return fail("Browser streaming requires the desktop runtime");
        const status = await d.browserStatus().catch(() => null);
        const screenshot = await d.browserScreenshot(msg.fullPage === true).catch(() => null);
        return reply({ type: "runner.browser.snapshot.result", requestId, status, screenshot });
      }
      case "runner.browser.navigate": {
        if (!this.permissions.allowExternal && !this.permissions.allowWrite) return fail("External/write permission is disabled for this device");
        const url = webUrl(msg.url);
        if (!d) return fail("Browser navigation requires the desktop runtime");
        const landed = await d.browserNavigate(url);
        const screenshot = await d.browserScreenshot(false).catch(() => null);
        return reply({ type: "runner.browser.snapshot.result", requestId, url: landed || url, screenshot });
      }
      default:
        // Peer-to-peer offers ("p2p.*") are ignored: this client answers over the dock's socket
        // only. Unknown types are ignored as the protocol asks.
        return;
    }
  }
}

// The page's client runs only with the user's consent and only when the back end's own dock
// is not already this desktop's one connection to the cloud.
// No status (outside the desktop, or the call failed) means no dock of the back end's.
export function shouldRunRelay(remoteControlEnabled: boolean, controlStatus: { dockRunning: boolean } | null): boolean {
  return remoteControlEnabled && controlStatus?.dockRunning !== true;
}

// What a sign-in does with this desktop's runner: every signed-in desktop registers (so the
// account lists it), but it opens the connection that takes remote requests only with the
// user's consent; while the back end's own dock runs, that dock is the desktop's runner.
export type RelayPlan = "none" | "register" | "serve";
export function relayPlan(signedIn: boolean, remoteControlEnabled: boolean, controlStatus: { dockRunning: boolean } | null): RelayPlan {
  if (!signedIn || controlStatus?.dockRunning === true) return "none";
  return shouldRunRelay(remoteControlEnabled, controlStatus) ? "serve" : "register";
}
