// Calls to the connector service of the product's cloud, and the browser sign-in's poll.
// Errors are the service's own words, except where they would show its secret configuration.
export const OFFLINE_TEXT = "Connector sync is temporarily offline or unconfigured on the backend.";
const SECRET_WORDS = ["TORVANEL_PROJECT_SECRET_KEY", "CRITICAL_SECURITY_ERROR", "production environments", "BETTER_AUTH_SECRET"];
export const CLOUD_TIMEOUT_MS = 12_000;
export const POLL_EVERY_MS = 2_000;
export const POLL_LIMIT_MS = 120_000;

export const shownError = (text: string) => (SECRET_WORDS.some((w) => text.includes(w)) ? OFFLINE_TEXT : text);

export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

export interface CloudClient {
  fetch: FetchFn;
  base(): string; // the API base, without "/v1"
  token(): string | null;
}

function failureText(answer: unknown, status: number): string {
  const a = (answer && typeof answer === "object" ? answer : {}) as { error?: unknown; message?: unknown };
  if (typeof a.error === "string" && a.error) return a.error;
  if (a.error && typeof a.error === "object" && typeof (a.error as { message?: unknown }).message === "string") return (a.error as { message: string }).message;
  if (typeof a.message === "string" && a.message) return a.message;
  return `Request failed (HTTP ${status})`;
}

export async function cloudCall<T>(client: CloudClient, method: string, path: string, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { Authorization: `Bearer ${client.token() ?? ""}` };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), CLOUD_TIMEOUT_MS);
  try {
    const res = await client.fetch(`${client.base()}/v1${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: abort.signal,
    });
    const text = await res.text();
    let answer: unknown = null;
    try {
      answer = text ? JSON.parse(text) : null;
    } catch {
      answer = null;
    }
    if (!res.ok) throw new Error(shownError(failureText(answer, res.status)));
    return answer as T;
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    throw new Error(shownError(abort.signal.aborted ? "Request timed out" : text));
  } finally {
    clearTimeout(timer);
  }
}

export interface ConnectorEntry {
  id: string;
  name: string;
  description?: string;
  category?: string;
  authType?: string;
  mcpAuthType?: string;
}
export interface Connection {
  id: string;
  provider?: string;
  status?: string;
  hasKey?: boolean;
}

const enc = encodeURIComponent;
export const connectorApi = (c: CloudClient) => ({
  gateway: () => cloudCall<{ gateway?: { url?: string; token?: string } }>(c, "GET", "/connectors/mcp/gateway"),
  catalog: () => cloudCall<{ catalog?: ConnectorEntry[] }>(c, "GET", "/connectors/catalog"),
  connections: () => cloudCall<{ connections?: Connection[] }>(c, "GET", "/connectors"),
  startOAuth: (id: string) =>
    cloudCall<{ authorizationUrl?: string; connectionRequestId?: string }>(c, "POST", `/connectors/${enc(id)}/oauth/start`, { kind: "connector" }),
  request: (requestId: string) => cloudCall<{ status?: string; errorMessage?: string }>(c, "GET", `/connectors/requests/${enc(requestId)}`),
  saveKey: (id: string, key: string) => cloudCall<unknown>(c, "POST", `/connectors/${enc(id)}/key`, { key, kind: "connector" }),
  disconnect: (id: string) => cloudCall<unknown>(c, "DELETE", `/connectors/${enc(id)}`),
});

// Catalogue ids the connections mark as connected: by provider and by id, lower-cased.
export function connectedIds(connections: readonly Connection[]): Set<string> {
  const ids = new Set<string>();
  for (const c of connections) {
    if (c.status !== "connected" && !c.hasKey) continue;
    if (c.provider) ids.add(c.provider.toLowerCase());
    if (c.id) ids.add(c.id.toLowerCase());
  }
  return ids;
}

export interface PollOutcome {
  message: string;
  connected: boolean;
}

// Polls a sign-in request until it settles or the time limit; errors while polling are
// ignored. The returned function stops it.
export function pollSignIn(name: string, check: () => Promise<{ status?: string; errorMessage?: string }>, done: (o: PollOutcome) => void): () => void {
  let stopped = false;
  const started = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const finish = (o: PollOutcome) => {
    stopped = true;
    done(o);
  };
  const tick = async () => {
    if (stopped) return;
    if (Date.now() - started >= POLL_LIMIT_MS) return finish({ message: `Sign-in timed out for ${name}.`, connected: false });
    try {
      const answer = await check();
      if (stopped) return;
      if (answer?.status === "connected") return finish({ message: `Connected ${name}.`, connected: true });
      if (answer?.status === "failed" || answer?.status === "expired")
        return finish({ message: answer.errorMessage || `Sign-in ${answer.status} for ${name}.`, connected: false });
    } catch {
      // a failed poll is tried again at the next tick
    }
    if (!stopped) timer = setTimeout(() => void tick(), POLL_EVERY_MS);
  };
  timer = setTimeout(() => void tick(), POLL_EVERY_MS);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
