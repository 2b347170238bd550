// The protocol client: requests with time-outs, notifications, the initialize handshake and
// the diagnostics cache. It knows nothing of editors.
import type { Transport } from "./transport";
import type { LspDiagnostic } from "./diagnostics";

export interface ClientOptions {
  rootUri: string;
  workspaceFolders: { uri: string; name: string }[];
  initializationOptions?: unknown;
  processId: number | null;
  // Test seam.
  timers?: { set: (fn: () => void, ms: number) => unknown; clear: (t: unknown) => void };
}

interface Pending {
  method: string;
  resolve(value: unknown): void;
  reject(error: Error): void;
  // When the request times out (Date.now()).
  deadline: number;
}

const REQUEST_TIMEOUT_MS = 10_000;
const INITIALIZE_TIMEOUT_MS = 30_000;
const formats = ["markdown", "plaintext"];

export const CLIENT_CAPABILITIES = {
  textDocument: {
    hover: { dynamicRegistration: true, contentFormat: formats },
    moniker: {},
    synchronization: { dynamicRegistration: true, willSave: false, didSave: false, willSaveWaitUntil: false },
    completion: {
      dynamicRegistration: true,
      completionItem: {
        snippetSupport: false,
        commitCharactersSupport: true,
        documentationFormat: formats,
        deprecatedSupport: false,
        preselectSupport: false,
        resolveSupport: { properties: ["detail", "documentation"] },
      },
      contextSupport: true,
    },
    signatureHelp: { signatureInformation: { documentationFormat: formats } },
    declaration: { dynamicRegistration: true, linkSupport: true },
    definition: { dynamicRegistration: true, linkSupport: true },
    typeDefinition: { dynamicRegistration: true, linkSupport: true },
    implementation: { dynamicRegistration: true, linkSupport: true },
    documentHighlight: {},
    formatting: {},
    rangeFormatting: { dynamicRegistration: true },
    rename: { dynamicRegistration: true, prepareSupport: true },
    publishDiagnostics: { relatedInformation: true },
    references: { dynamicRegistration: false },
  },
  workspace: { didChangeConfiguration: { dynamicRegistration: true } },
};

export class TorvanelLspClient {
  static readonly DIAGNOSTICS_CACHE_MAX = 256;
  static hostPid: number | null = null;

  capabilities: Record<string, unknown> = {};
  ready = false;
  readonly initialized: Promise<void>;
  #nextId = 0;
  #pending = new Map<number, Pending>();
  #handlers = new Set<(method: string, params: unknown) => void>();
  #diagnostics = new Map<string, LspDiagnostic[]>();
  #waiters = new Map<string, Set<(d: LspDiagnostic[] | null) => void>>();
  #closed = false;
  #timers: NonNullable<ClientOptions["timers"]>;
  // One timer for every pending request's time-out, set for the earliest deadline: a timer
  // set and cleared per request cost more of the page's time than the answer's own handling.
  #sweep: unknown = null;
  #sweepAt = Infinity;

  constructor(
    readonly transport: Transport,
    o: ClientOptions,
  ) {
    this.#timers = o.timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t as ReturnType<typeof setTimeout>) };
    transport.onMessage((text) => this.#receive(text));
    transport.onClose(() => this.#rejectAll("Connection closed"));
    this.initialized = this.request<{ capabilities?: Record<string, unknown> }>("initialize", {
      capabilities: CLIENT_CAPABILITIES,
      initializationOptions: o.initializationOptions ?? null,
      processId: o.processId,
      rootUri: o.rootUri,
      workspaceFolders: o.workspaceFolders,
    }).then((answer) => {
      this.capabilities = answer?.capabilities ?? {};
      this.notify("initialized", {});
      this.ready = true;
    });
    // Callers that never await the handshake must not see an unhandled rejection.
    this.initialized.catch(() => {});
  }

  get pendingCount(): number {
    return this.#pending.size;
  }

  request<T = unknown>(method: string, params: unknown): Promise<T> {
    if (this.#closed) return Promise.reject(new Error("Client closed"));
    const id = this.#nextId++;
    return new Promise<T>((resolve, reject) => {
      const deadline = Date.now() + (method === "initialize" ? INITIALIZE_TIMEOUT_MS : REQUEST_TIMEOUT_MS);
      this.#pending.set(id, { method, resolve: resolve as (v: unknown) => void, reject, deadline });
      this.#armSweep(deadline);
      this.transport.send(JSON.stringify({ jsonrpc: "2.0", id, method, params }));
    });
  }

  // Sets the time-out timer for `earliest`, unless one is set for it or before it already (an
  // answered request leaves the timer: it finds nothing due when it fires).
  #armSweep(earliest: number): void {
    if (earliest === Infinity || earliest >= this.#sweepAt) return;
    if (this.#sweep !== null) this.#timers.clear(this.#sweep);
    this.#sweepAt = earliest;
    this.#sweep = this.#timers.set(
      () => {
        this.#sweep = null;
        this.#sweepAt = Infinity;
        const now = Date.now();
        let next = Infinity;
        for (const [id, p] of this.#pending) {
          if (p.deadline > now) {
            next = Math.min(next, p.deadline);
            continue;
          }
          this.#pending.delete(id);
          p.reject(new Error(`Request ${p.method} timed out`));
        }
        this.#armSweep(next);
      },
      Math.max(0, earliest - Date.now()),
    );
  }

  notify(method: string, params: unknown): void {
    if (!this.#closed) this.transport.send(JSON.stringify({ jsonrpc: "2.0", method, params }));
  }

  onNotification(handler: (method: string, params: unknown) => void): () => void {
    this.#handlers.add(handler);
    return () => this.#handlers.delete(handler);
  }

  getDiagnostics(uri: string): LspDiagnostic[] | undefined {
    return this.#diagnostics.get(uri);
  }

  // The cached diagnostics of `uri`, else the next published, else null after `timeoutMs`.
  onDiagnostics(uri: string, timeoutMs: number): Promise<LspDiagnostic[] | null> {
    const cached = this.#diagnostics.get(uri);
    if (cached) return Promise.resolve(cached);
    return new Promise((resolve) => {
      const set = this.#waiters.get(uri) ?? new Set();
      this.#waiters.set(uri, set);
      const done = (d: LspDiagnostic[] | null) => {
        this.#timers.clear(timer);
        set.delete(done);
        resolve(d);
      };
      const timer = this.#timers.set(() => done(null), timeoutMs);
      set.add(done);
    });
  }

  textDocumentDidOpen(uri: string, languageId: string, text: string): void {
    this.notify("textDocument/didOpen", { textDocument: { uri, languageId, text, version: 0 } });
  }

  textDocumentDidClose(uri: string): void {
    this.notify("textDocument/didClose", { textDocument: { uri } });
    this.#diagnostics.delete(uri);
    for (const w of [...(this.#waiters.get(uri) ?? [])]) w([]);
    this.#waiters.delete(uri);
  }

  textDocumentDidSave(uri: string): void {
    this.notify("textDocument/didSave", { textDocument: { uri } });
  }

  textDocumentReferences(uri: string, position: unknown): Promise<unknown> {
    return this.request("textDocument/references", { textDocument: { uri }, position, context: { includeDeclaration: true } });
  }

  async shutdownGracefully(timeoutMs = 2000): Promise<void> {
    try {
      await Promise.race([this.request("shutdown", null), new Promise((r) => this.#timers.set(() => r(null), timeoutMs))]);
      this.notify("exit", null);
    } catch {
      // The server is going anyway.
    }
  }

  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#rejectAll("Client closed");
    this.transport.close();
  }

  #rejectAll(message: string): void {
    if (this.#sweep !== null) this.#timers.clear(this.#sweep);
    this.#sweep = null;
    this.#sweepAt = Infinity;
    for (const [id, p] of this.#pending) {
      this.#pending.delete(id);
      p.reject(new Error(message));
    }
  }

  #receive(text: string): void {
    let msg: { id?: number; method?: string; params?: unknown; result?: unknown; error?: { message?: string } };
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== "object") return;
    if (typeof msg.method === "string") {
      if (msg.method === "textDocument/publishDiagnostics") this.#publish(msg.params as { uri?: string; diagnostics?: LspDiagnostic[] });
      for (const h of [...this.#handlers]) h(msg.method, msg.params);
      return;
    }
    const p = typeof msg.id === "number" ? this.#pending.get(msg.id) : undefined;
    if (!p) return;
    this.#pending.delete(msg.id as number);
    if (msg.error) p.reject(new Error(msg.error.message || "JSON-RPC error"));
    else p.resolve(msg.result ?? null);
  }

  #publish(params: { uri?: string; diagnostics?: LspDiagnostic[] } | undefined): void {
    if (!params || typeof params.uri !== "string") return;
    const list = Array.isArray(params.diagnostics) ? params.diagnostics : [];
    this.#diagnostics.delete(params.uri);
    this.#diagnostics.set(params.uri, list);
    while (this.#diagnostics.size > TorvanelLspClient.DIAGNOSTICS_CACHE_MAX) this.#diagnostics.delete(this.#diagnostics.keys().next().value as string);
    for (const w of [...(this.#waiters.get(params.uri) ?? [])]) w(list);
  }
}
