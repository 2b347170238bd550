// A fetch for the AI SDK whose requests leave through the back end's guarded HTTP proxy
// (`ai_http_stream`): the answer's headers resolve the fetch, its body pieces (raw byte frames)
// feed the body stream as they are. Outside the desktop host the page's own fetch is used.
import { Channel, invoke, isDesktopHost } from "../../../../platform/host";
import { apiBase } from "../../../../platform/apiBase";

export const PRODUCT_WEB_URL = "https://torvanel.app";
export const PRODUCT_APP_URL = "https://app.torvanel.app";
const PRODUCT_DOMAIN = "torvanel.app";

export type FetchFn = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

type StreamMessage = Uint8Array | { kind: "headers"; status: number; headers: Record<string, string> } | { kind: "end" } | { kind: "error"; message: string };

function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return null;
  }
}

// The product's own hosts: its domain and subdomains, and the configured API host.
export function isProductHost(url: string): boolean {
  const host = hostOf(url);
  if (!host) return false;
  if (host === PRODUCT_DOMAIN || host.endsWith(`.${PRODUCT_DOMAIN}`)) return true;
  return host === hostOf(apiBase());
}

export function abortError(): Error {
  try {
    return new DOMException("Request aborted", "AbortError");
  } catch {
    const error = new Error("Request aborted");
    error.name = "AbortError";
    return error;
  }
}

function headerEntries(headers: HeadersInit | undefined): Array<[string, string]> {
  if (!headers) return [];
  if (typeof Headers !== "undefined" && headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([k, v]) => [String(k), String(v)]);
  return Object.entries(headers as Record<string, unknown>)
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => [k, String(v)]);
}

// Request headers overlaid by the init's, later names replacing earlier ones in any case.
function mergeHeaders(request: Request | null, init: RequestInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  const put = ([name, value]: [string, string]) => {
    for (const existing of Object.keys(out)) if (existing.toLowerCase() === name.toLowerCase()) delete out[existing];
    out[name] = value;
  };
  if (request) headerEntries(request.headers).forEach(put);
  headerEntries(init?.headers).forEach(put);
  return out;
}

const hasHeader = (headers: Record<string, string>, name: string) => Object.keys(headers).some((k) => k.toLowerCase() === name.toLowerCase());

async function bodyBytes(body: unknown): Promise<number[] | undefined> {
  if (body === undefined || body === null) return undefined;
  let bytes: Uint8Array;
  if (typeof body === "string") bytes = new TextEncoder().encode(body);
  else if (body instanceof ArrayBuffer) bytes = new Uint8Array(body);
  else if (ArrayBuffer.isView(body)) bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  else if (typeof Blob !== "undefined" && body instanceof Blob) bytes = new Uint8Array(await body.arrayBuffer());
  else bytes = new TextEncoder().encode(String(body));
  return Array.from(bytes);
}

const NO_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

export interface ProxyFetchOptions {
  allowPrivateNetwork: boolean;
  // Off, a 3xx answer reaches the caller as it is.
  followRedirects?: boolean;
}

export function makeProxyFetch(options: ProxyFetchOptions): FetchFn {
  return async (input, init) => {
    if (!isDesktopHost()) return fetch(input, init);
    const request = typeof Request !== "undefined" && input instanceof Request ? input : null;
    const url = request ? request.url : input instanceof URL ? input.href : String(input);
    const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
    const headers = mergeHeaders(request, init);
    if (isProductHost(url)) {
      if (!hasHeader(headers, "Origin")) headers["Origin"] = PRODUCT_APP_URL;
      if (!hasHeader(headers, "HTTP-Referer")) headers["HTTP-Referer"] = PRODUCT_WEB_URL;
    }
    let rawBody: unknown = init?.body;
    if ((rawBody === undefined || rawBody === null) && request && request.body !== null) rawBody = await request.text();
    const body = await bodyBytes(rawBody);
    const signal = init?.signal ?? request?.signal ?? null;
    if (signal?.aborted) throw abortError();

    return new Promise<Response>((resolve, reject) => {
      let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
      let headersSeen = false;
      let finished = false;
      const stream = new ReadableStream<Uint8Array>({
        start: (c) => {
          controller = c;
        },
      });
      const finish = () => {
        finished = true;
        signal?.removeEventListener("abort", onAbort);
        channel.close();
      };
      const fail = (error: Error) => {
        if (finished) return;
        finish();
        if (headersSeen) controller?.error(error);
        else reject(error);
      };
      const onAbort = () => fail(abortError());
      const channel = new Channel<StreamMessage>((message) => {
        if (finished) return;
        // The bridge decoded this frame into its own array: the stream takes it as it is.
        if (message instanceof Uint8Array) {
          controller?.enqueue(message);
          return;
        }
        switch (message.kind) {
          case "headers": {
            headersSeen = true;
            const status = message.status;
            resolve(
              new Response(NO_BODY_STATUS.has(status) ? null : stream, {
                status,
                headers: new Headers(message.headers ?? {}),
              }),
            );
            break;
          }
          case "end":
            finish();
            controller?.close();
            break;
          case "error":
            fail(new Error(message.message));
            break;
        }
      });
      signal?.addEventListener("abort", onAbort);
      invoke("ai_http_stream", {
        url,
        method,
        headers,
        body,
        allowPrivateNetwork: options.allowPrivateNetwork,
        followRedirects: options.followRedirects ?? true,
        onEvent: channel,
      }).catch((error: unknown) => {
        // The command's own failure counts only while no headers came.
        if (!headersSeen) fail(error instanceof Error ? error : new Error(String(error)));
      });
    });
  };
}

// The default for AI SDK clients: local model servers need private addresses.
export const localProxyFetch: FetchFn = makeProxyFetch({ allowPrivateNetwork: true });
// For a server on this machine that must answer itself, never send the audio on elsewhere.
export const loopbackNoRedirectFetch: FetchFn = makeProxyFetch({ allowPrivateNetwork: true, followRedirects: false });
// For calls that must stay on public addresses.
export const publicProxyFetch: FetchFn = makeProxyFetch({ allowPrivateNetwork: false });
