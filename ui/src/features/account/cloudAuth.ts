// The account service's sign-in routes, each with its own time-out. Every call answers
// {status, body}; status 0 means no answer at all (network down, time-out), with the failure's
// own message in `error` when it had one (never for a time-out), body null an answer that was
// not JSON.
import { apiV1 } from "../../platform/apiBase";

export type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

export interface CloudAnswer {
  status: number;
  body: Record<string, unknown> | null;
  error?: string;
}

export const STARTUP_TIMEOUT_MS = 6_000;
export const SIGN_IN_TIMEOUT_MS = 15_000;

async function call(fetchFn: FetchFn, path: string, init: RequestInit, timeoutMs: number): Promise<CloudAnswer> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetchFn(`${apiV1()}${path}`, { ...init, signal: controller.signal });
    let body: Record<string, unknown> | null = null;
    try {
      const parsed: unknown = await response.json();
      body = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
    } catch {
      body = null;
    }
    return { status: response.status, body };
  } catch (e) {
    const message = !controller.signal.aborted && e instanceof Error ? e.message.trim() : "";
    return message ? { status: 0, body: null, error: message } : { status: 0, body: null };
  } finally {
    clearTimeout(timer);
  }
}

const json = (body: unknown): RequestInit => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

export const verifyApiKey = (f: FetchFn, apiKey: string, timeoutMs: number) => call(f, "/keys/verify", json({ apiKey }), timeoutMs);

export const fetchSession = (f: FetchFn, token: string) =>
  call(f, "/auth/session", { method: "GET", headers: { Authorization: `Bearer ${token}` } }, STARTUP_TIMEOUT_MS);

export const exchangeCode = (f: FetchFn, code: string, codeVerifier: string, operatingSystem: string) =>
  call(f, "/auth/native/exchange", json({ code, codeVerifier, clientType: "desktop", deviceName: "Torvanel Desktop", operatingSystem }), SIGN_IN_TIMEOUT_MS);

export function startUrl(provider: string, redirectUri: string, codeChallenge: string, state: string): string {
  const query = new URLSearchParams({ provider, redirect_uri: redirectUri, code_challenge: codeChallenge, state, client_type: "desktop" });
  return `${apiV1()}/auth/native/start?${query.toString()}`;
}

// The service's user record, with the avatar fields it may send under several names.
export interface AccountUser {
  id: string;
  email: string;
  name: string;
  image: string | null;
  avatarUrl: string | null;
}

const firstText = (o: Record<string, unknown>, keys: string[]) => {
  for (const k of keys) if (typeof o[k] === "string" && o[k] !== "") return o[k] as string;
  return null;
};

export function userFrom(raw: unknown): AccountUser | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  const id = typeof o.id === "string" || typeof o.id === "number" ? String(o.id) : "";
  return {
    id,
    email: typeof o.email === "string" ? o.email : "",
    name: typeof o.name === "string" && o.name !== "" ? o.name : "Developer",
    image: firstText(o, ["image", "avatarUrl", "avatar_url", "picture"]),
    avatarUrl: firstText(o, ["avatarUrl", "image", "avatar_url", "picture"]),
  };
}

export function keyUser(body: Record<string, unknown>): AccountUser {
  return { id: String(body.userId), email: "", name: typeof body.name === "string" && body.name ? body.name : "Developer", image: null, avatarUrl: null };
}
