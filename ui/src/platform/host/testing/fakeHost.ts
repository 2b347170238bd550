// A stand-in for the desktop host's native half, for page tests: records invokes, answers
// from a table (a value, or a function of the arguments that may throw), and lets the test
// push channel messages the way the host does. `withEvents()` and `withStores()` make it
// serve the event and store plugins in memory, with the host's change events.
import type { ChannelCallback, HostInternals } from "../internals";

type Answer = unknown | ((payload: Record<string, unknown>) => unknown);

interface FakeStore {
  path: string;
  values: Map<string, unknown>;
  saved: Record<string, unknown>;
}

export class FakeHost implements HostInternals {
  label = "main-2";
  calls: Array<{ command: string; payload: unknown; headers?: Record<string, string> }> = [];
  channels = new Map<number, ChannelCallback>();
  answers: Record<string, Answer> = {};
  stores = new Map<number, FakeStore>();
  private listeners: Array<{ id: number; event: string; channel: number }> = [];
  private next = 1;
  private nextRid = 7;

  async invoke(command: string, payload?: unknown, headers?: Record<string, string>) {
    // The page serializes arguments as JSON on the way out.
    const sent = payload instanceof Uint8Array ? payload : JSON.parse(JSON.stringify(payload ?? {}));
    this.calls.push({ command, payload: sent, headers });
    if (command in this.answers) {
      const answer = this.answers[command];
      return typeof answer === "function" ? (answer as (p: unknown) => unknown)(sent) : answer;
    }
    if (command === "plugin:event|listen") return 40 + this.calls.length;
    return null;
  }
  registerChannel(callback: ChannelCallback) {
    const id = this.next++;
    this.channels.set(id, callback);
    return id;
  }
  unregisterChannel(id: number) {
    this.channels.delete(id);
  }
  convertFileSrc(path: string) {
    return "asset://localhost/" + encodeURIComponent(path);
  }
  push(id: number, message: unknown) {
    this.channels.get(id)?.(message);
  }
  // The channel id inside a channel reference argument.
  static channelId(reference: unknown): number {
    return Number(String(reference).split(":").pop());
  }
  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  // Page listeners and emit, delivered at once on the listeners' channels.
  withEvents(): this {
    this.answers["plugin:event|listen"] = (p: Record<string, unknown>) => {
      const id = this.next++;
      this.listeners.push({ id, event: String(p.event), channel: FakeHost.channelId(p.handler) });
      return id;
    };
    this.answers["plugin:event|unlisten"] = (p: Record<string, unknown>) => {
      this.listeners = this.listeners.filter((l) => l.id !== p.eventId);
      return null;
    };
    this.answers["plugin:event|emit"] = (p: Record<string, unknown>) => {
      this.deliver(String(p.event), p.payload ?? null);
      return null;
    };
    return this;
  }

  deliver(event: string, payload: unknown) {
    for (const l of [...this.listeners]) if (l.event === event) this.push(l.channel, { event, id: l.id, payload });
  }

  // Store files held in memory; `initial` is what each file holds on disk.
  withStores(initial: Record<string, Record<string, unknown>> = {}): this {
    this.withEvents();
    const store = (p: Record<string, unknown>) => {
      const s = this.stores.get(Number(p.rid));
      if (!s) throw "resource not found";
      return s;
    };
    const change = (s: FakeStore, rid: number, key: string, value: unknown, exists: boolean) =>
      this.deliver("store://change", { resourceId: rid, path: s.path, key, value, exists });
    this.answers["plugin:store|load"] = (p: Record<string, unknown>) => {
      for (const [rid, s] of this.stores) if (s.path === p.path) return rid;
      const rid = this.nextRid++;
      const saved = { ...(initial[String(p.path)] ?? {}) };
      this.stores.set(rid, { path: String(p.path), values: new Map(Object.entries(saved)), saved });
      return rid;
    };
    this.answers["plugin:store|get"] = (p: Record<string, unknown>) => {
      const s = store(p);
      const key = String(p.key);
      return [s.values.has(key) ? s.values.get(key) : null, s.values.has(key)];
    };
    this.answers["plugin:store|set"] = (p: Record<string, unknown>) => {
      const s = store(p);
      s.values.set(String(p.key), p.value);
      change(s, Number(p.rid), String(p.key), p.value, true);
      return null;
    };
    this.answers["plugin:store|delete"] = (p: Record<string, unknown>) => {
      const s = store(p);
      const existed = s.values.delete(String(p.key));
      if (existed) change(s, Number(p.rid), String(p.key), null, false);
      return existed;
    };
    this.answers["plugin:store|entries"] = (p: Record<string, unknown>) => [...store(p).values.entries()];
    this.answers["plugin:store|save"] = (p: Record<string, unknown>) => {
      const s = store(p);
      s.saved = Object.fromEntries(s.values);
      return null;
    };
    return this;
  }

  // What the file at `path` holds after its last save.
  savedStore(path: string): Record<string, unknown> | undefined {
    for (const s of this.stores.values()) if (s.path === path) return s.saved;
    return undefined;
  }
}

// Puts `host` in place of the desktop host's injected half, or removes it. Works with and
// without a DOM environment.
export function installFakeHost(host: FakeHost | undefined): void {
  const g = globalThis as unknown as { window?: Record<string, unknown>; document?: unknown };
  if (g.document !== undefined && g.window) {
    if (host) Object.defineProperty(g.window, "__TORVANEL_INTERNALS__", { value: host, configurable: true, writable: true });
    else delete g.window.__TORVANEL_INTERNALS__;
  } else {
    g.window = host ? { __TORVANEL_INTERNALS__: host } : undefined;
  }
}
