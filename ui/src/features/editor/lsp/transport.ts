// A language server's process behind the back end's channel: framed JSON travels as raw UTF-8
// bytes. Requests the server makes of us are answered here, before the client sees them.
import { Channel, invoke, post } from "../../../platform/host";
import { callEnv } from "../../../platform/workspaceEnv";

export interface ExitInfo {
  code: number | null;
  stderrTail: string;
  reason: string | null;
}

export interface StartOptions {
  command: string;
  args: string[];
  env?: Record<string, string> | null;
  root: string;
  maxMemoryMb?: number | null;
}

export interface Transport {
  send(text: string): void;
  onMessage(handler: (text: string) => void): void;
  onClose(handler: () => void): void;
  close(): void;
  exitInfo: ExitInfo | null;
}

const NULL_RESULT = new Set([
  "window/workDoneProgress/create",
  "client/registerCapability",
  "client/unregisterCapability",
  "window/showMessageRequest",
  "workspace/workspaceFolders",
]);

// The answer to a server request, or null when `text` is not one.
export function answerServerRequest(text: string): string | null {
  if (!text.includes('"id"') || !text.includes('"method"')) return null;
  let msg: unknown;
  try {
    msg = JSON.parse(text);
  } catch {
    return null;
  }
  if (!msg || typeof msg !== "object") return null;
  const { id, method, params } = msg as { id?: unknown; method?: unknown; params?: { items?: unknown[] } };
  if (id === null || id === undefined || typeof method !== "string") return null;
  let body: Record<string, unknown>;
  if (method === "workspace/configuration") body = { result: (Array.isArray(params?.items) ? params.items : []).map(() => null) };
  else if (NULL_RESULT.has(method)) body = { result: null };
  else body = { error: { code: -32601, message: `unhandled method ${method}` } };
  return JSON.stringify({ jsonrpc: "2.0", id, ...body });
}

// Shared by the real channel transport and test transports: the message hand-over with its
// backlog, and the close callback that fires at once when set late.
export class TransportBase implements Transport {
  exitInfo: ExitInfo | null = null;
  protected closed = false;
  #handler: ((text: string) => void) | null = null;
  #backlog: string[] = [];
  #closeHandler: (() => void) | null = null;
  #closeFired = false;

  send(_text: string): void {}
  close(): void {}

  // One incoming message: a server request is answered, anything else goes to the client.
  protected receive(text: string): void {
    const answer = answerServerRequest(text);
    if (answer !== null) {
      this.send(answer);
      return;
    }
    if (this.#handler) this.#handler(text);
    else this.#backlog.push(text);
  }

  protected ended(): void {
    if (this.#closeFired) return;
    this.closed = true;
    this.#closeFired = true;
    this.#closeHandler?.();
  }

  onMessage(handler: (text: string) => void): void {
    this.#handler = handler;
    for (const text of this.#backlog.splice(0)) handler(text);
  }

  onClose(handler: () => void): void {
    this.#closeHandler = handler;
    if (this.#closeFired) handler();
  }
}

const decoder = new TextDecoder();

export class LspChannelTransport extends TransportBase {
  #id: number | null = null;
  #killed = false;
  #channels: Channel<unknown>[] = [];
  onError: ((error: unknown) => void) | null = null;

  async start(o: StartOptions): Promise<void> {
    const onMessage = new Channel<unknown>((m) => {
      if (m instanceof Uint8Array) this.receive(decoder.decode(m));
      else if (typeof m === "string") this.receive(m);
    });
    const onExit = new Channel<unknown>((payload) => {
      const p = (payload ?? {}) as Partial<ExitInfo>;
      this.exitInfo = {
        code: typeof p.code === "number" ? p.code : null,
        stderrTail: typeof p.stderrTail === "string" ? p.stderrTail : "",
        reason: p.reason ?? null,
      };
      this.ended();
    });
    this.#channels = [onMessage, onExit];
    try {
      this.#id = await invoke<number>("lsp_spawn", {
        command: o.command,
        args: o.args,
        env: o.env ?? null,
        root: o.root,
        maxRssMb: o.maxMemoryMb ?? null,
        workspace: callEnv(),
        onMessage,
        onExit,
      });
    } catch (e) {
      for (const c of this.#channels) c.close();
      throw e;
    }
    if (this.#killed) this.#kill();
  }

  send(text: string): void {
    if (this.#id === null || this.closed) return;
    post("lsp_send", { id: this.#id, message: text }).catch((e: unknown) => this.onError?.(e));
  }

  // Kills the process once; a close during the spawn kills it as soon as its id is known.
  close(): void {
    if (this.#killed) return;
    this.#killed = true;
    this.#kill();
  }

  #kill(): void {
    if (this.#id === null) return;
    const id = this.#id;
    this.#id = null;
    invoke("lsp_kill", { id }).catch(() => {});
  }
}
