// One language server per preset and project root, shared by every editor and headless user
// of that root: started on first use, re-used, shut down when idle or disabled, and restarted
// after a crash with a growing back-off until it keeps crashing.
import { TorvanelLspClient } from "./client";
import {
  type Activation,
  backoffMs,
  choosePreset,
  CRASH_LIMIT,
  extensionOf,
  isBlocked,
  languageIdOf,
  MAX_SESSIONS_PER_PRESET,
  recentCrashes,
  sessionKey,
  type ServerPreset,
} from "./presets";
import { bumpGeneration, lspStore } from "./store";
import type { StartOptions, Transport } from "./transport";
import { pathToUri } from "./uri";

export interface SessionDeps {
  presets(): ServerPreset[];
  activation(): Activation;
  isLocal(): boolean;
  detect(command: string): Promise<string | null>;
  resolveRoot(path: string, markers: string[]): Promise<string | null>;
  hostPid(): Promise<number | null>;
  start(o: StartOptions): Promise<Transport>;
  toast(title: string, description: string): void;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(t: unknown): void;
}

export interface Session {
  key: string;
  preset: ServerPreset;
  root: string;
  client: TorvanelLspClient | null;
  transport: Transport | null;
  refs: Map<string, number>;
  opened: Set<string>;
  idleTimer: unknown;
  closing: boolean;
  bornAt: number;
}

export interface Attachment {
  session: Session;
  client: TorvanelLspClient;
  uri: string;
  root: string;
  languageId: string;
  release(): void;
}

export const IDLE_SHUTDOWN_MS = 180_000;
const STALE_EMPTY_MS = 10_000;
const TAIL = 300;
const tail = (text: string) => text.slice(-TAIL);
const baseName = (path: string) => path.replace(/\/+$/, "").split("/").at(-1) || path;

export class SessionManager {
  readonly sessions = new Map<string, Session>();
  #starting = new Map<string, Promise<Session | null>>();
  #detecting = new Map<string, Promise<string | null>>();
  #crashes = new Map<string, number[]>();
  #hostPid: Promise<number | null> | null = null;

  constructor(readonly deps: SessionDeps) {}

  // The preset that serves `path` by its extension, whatever its activation.
  presetFor(path: string): ServerPreset | null {
    return choosePreset(this.deps.presets(), extensionOf(path), this.deps.activation());
  }

  detect(command: string): Promise<string | null> {
    const known = lspStore.getState().detected;
    if (Object.hasOwn(known, command)) return Promise.resolve(known[command]);
    let p = this.#detecting.get(command);
    if (!p) {
      p = this.deps.detect(command).then(
        (found) => found,
        () => null,
      );
      p.then((found) => {
        lspStore.setState((s) => ({ detected: { ...s.detected, [command]: found } }));
        this.#detecting.delete(command);
      });
      this.#detecting.set(command, p);
    }
    return p;
  }

  // Attaches a document of `path` to its session, or none when no enabled, detected preset
  // serves it (or the key is blocked or over the cap).
  async acquire(path: string, languageHint?: string): Promise<Attachment | null> {
    if (!this.deps.isLocal()) return null;
    const ext = extensionOf(path);
    const preset = this.presetFor(path);
    if (!preset || this.deps.activation()[preset.id] !== "enabled") return null;
    if (!(await this.detect(preset.command))) return null;
    let root: string | null;
    try {
      root = await this.deps.resolveRoot(path, preset.rootMarkers.length ? preset.rootMarkers : [".git"]);
    } catch {
      root = null;
    }
    if (!root) return null;
    const session = await this.#sessionOf(preset, root);
    if (!session?.client || session.closing) return null;
    const uri = pathToUri(path);
    const languageId = preset.languages[ext] ? languageIdOf(preset, ext) : (languageHint ?? ext);
    return this.#attach(session, session.client, uri, languageId);
  }

  #attach(session: Session, client: TorvanelLspClient, uri: string, languageId: string): Attachment {
    if (session.idleTimer !== null) this.deps.clearTimer(session.idleTimer);
    session.idleTimer = null;
    session.refs.set(uri, (session.refs.get(uri) ?? 0) + 1);
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      const left = (session.refs.get(uri) ?? 1) - 1;
      if (left > 0) {
        session.refs.set(uri, left);
        return;
      }
      session.refs.delete(uri);
      if (session.opened.delete(uri) && !session.closing) client.textDocumentDidClose(uri);
      if (session.refs.size === 0 && !session.closing && this.sessions.get(session.key) === session)
        session.idleTimer = this.deps.setTimer(() => void this.shutdown(session), IDLE_SHUTDOWN_MS);
    };
    return { session, client, uri, root: session.root, languageId, release };
  }

  async #sessionOf(preset: ServerPreset, root: string): Promise<Session | null> {
    const key = sessionKey(preset.id, root);
    const live = this.sessions.get(key);
    if (live && !live.closing) return live;
    const pending = this.#starting.get(key);
    if (pending) return pending;
    if (isBlocked(this.#crashes.get(key) ?? [], this.deps.now())) return null;
    const same = [...this.sessions.values()].filter((s) => s.preset.id === preset.id);
    if (same.length >= MAX_SESSIONS_PER_PRESET) {
      console.warn(`[lsp] session cap reached for ${preset.id}, skipping ${root}`);
      return null;
    }
    const now = this.deps.now();
    for (const s of same) if (s.refs.size === 0 && !s.closing && now - s.bornAt > STALE_EMPTY_MS) void this.shutdown(s);
    const started = this.#start(preset, root, key);
    this.#starting.set(key, started);
    try {
      return await started;
    } finally {
      this.#starting.delete(key);
    }
  }

  async #start(preset: ServerPreset, root: string, key: string): Promise<Session | null> {
    lspStore.setState((s) => ({ sessions: { ...s.sessions, [key]: { key, presetId: preset.id, root, status: "starting" } } }));
    this.#hostPid ??= this.deps.hostPid().catch(() => null);
    const pid = await this.#hostPid;
    TorvanelLspClient.hostPid = pid;
    const session: Session = {
      key,
      preset,
      root,
      client: null,
      transport: null,
      refs: new Map(),
      opened: new Set(),
      idleTimer: null,
      closing: false,
      bornAt: this.deps.now(),
    };
    let transport: Transport;
    try {
      transport = await this.deps.start({ command: preset.command, args: preset.args, env: preset.env ?? null, root, maxMemoryMb: preset.maxMemoryMb ?? null });
    } catch (e) {
      this.#recordCrash(key);
      this.#forget(session);
      this.deps.toast(`${preset.name} language server failed to start`, e instanceof Error ? e.message : String(e));
      return null;
    }
    session.transport = transport;
    const rootUri = pathToUri(root);
    session.client = new TorvanelLspClient(transport, {
      rootUri,
      workspaceFolders: [{ uri: rootUri, name: baseName(root) }],
      initializationOptions: preset.initializationOptions,
      processId: pid,
    });
    this.sessions.set(key, session);
    transport.onClose(() => this.#ended(session));
    session.client.initialized.then(
      () => {
        if (this.sessions.get(key) !== session) return;
        lspStore.setState((s) => {
          const { [preset.id]: _cleared, ...failed } = s.failed;
          return { failed, sessions: { ...s.sessions, [key]: { key, presetId: preset.id, root, status: "running" } } };
        });
      },
      (e: unknown) => console.warn("[lsp] initialize failed", e),
    );
    return session;
  }

  #recordCrash(key: string): number[] {
    const now = this.deps.now();
    const list = [...recentCrashes(this.#crashes.get(key) ?? [], now), now];
    this.#crashes.set(key, list);
    return list;
  }

  #forget(session: Session): void {
    if (this.sessions.get(session.key) === session) this.sessions.delete(session.key);
    if (session.idleTimer !== null) this.deps.clearTimer(session.idleTimer);
    session.idleTimer = null;
    lspStore.setState((s) => {
      const { [session.key]: _gone, ...sessions } = s.sessions;
      return { sessions };
    });
    bumpGeneration(session.preset.id);
  }

  #fail(presetId: string, reason: string): void {
    lspStore.setState((s) => ({ failed: { ...s.failed, [presetId]: reason } }));
  }

  #ended(session: Session): void {
    if (session.closing) return;
    session.closing = true;
    const { key, preset } = session;
    const recent = this.#recordCrash(key);
    this.#forget(session);
    session.client?.close();
    const info = session.transport?.exitInfo ?? null;
    if (info?.reason) {
      this.#crashes.set(
        key,
        Array.from({ length: CRASH_LIMIT }, () => this.deps.now()),
      );
      this.#fail(preset.id, info.reason);
      this.deps.toast(`${preset.name} language server stopped`, info.reason);
      return;
    }
    const stderr = info?.stderrTail ? tail(info.stderrTail) : "";
    if (recent.length >= CRASH_LIMIT) {
      this.#fail(preset.id, stderr || "The server kept crashing.");
      this.deps.toast(`${preset.name} language server keeps crashing`, stderr || "Giving up for this workspace.");
      return;
    }
    if (stderr) this.deps.toast(`${preset.name} language server exited`, stderr);
    this.deps.setTimer(() => bumpGeneration(preset.id), backoffMs(recent.length));
  }

  async shutdown(session: Session): Promise<void> {
    if (session.closing) return;
    session.closing = true;
    this.#forget(session);
    try {
      await session.client?.shutdownGracefully(2000);
    } catch {
      // Ending anyway.
    }
    session.client?.close();
    session.transport?.close();
  }

  async stopPreset(presetId: string): Promise<void> {
    const doomed = [...this.sessions.values()].filter((s) => s.preset.id === presetId);
    for (const key of [...this.#crashes.keys()]) if (key.startsWith(`${presetId}\u0000`)) this.#crashes.delete(key);
    await Promise.all(doomed.map((s) => this.shutdown(s)));
  }

  // Stops every session whose preset is no longer enabled.
  applyActivation(activation: Activation): void {
    const ids = new Set([...this.sessions.values()].map((s) => s.preset.id));
    for (const id of ids) if (activation[id] !== "enabled") void this.stopPreset(id);
  }

  notifySaved(path: string): void {
    const uri = pathToUri(path);
    for (const s of this.sessions.values()) if (!s.closing && s.opened.has(uri)) s.client?.textDocumentDidSave(uri);
  }
}
