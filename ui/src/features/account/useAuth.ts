// The account store: whether this desktop is signed in to the product account, with which
// token and user, and the one browser sign-in that may be in progress. The token itself lives
// in the keyring (tokenStorage); the store holds the copy the page sends as a bearer token.
import { create } from "zustand";

import { isDesktopHost, listen, opener, os } from "../../platform/host";
import { native } from "../../platform/native";
import { usePreferencesStore } from "../../platform/settings/preferences";
import {
  exchangeCode,
  fetchSession,
  keyUser,
  SIGN_IN_TIMEOUT_MS,
  startUrl,
  STARTUP_TIMEOUT_MS,
  userFrom,
  verifyApiKey,
  type AccountUser,
  type FetchFn,
} from "./cloudAuth";
import { generatePkcePair } from "./pkce";
import { stopDesktopRelay, syncDesktopRelay } from "./runner/relayHost";
import { deleteStoredToken, getStoredToken, setStoredToken } from "./tokenStorage";

export type OAuthProvider = "google" | "github";

export interface AuthState {
  isChecking: boolean;
  isAuthenticated: boolean;
  token: string | null;
  user: AccountUser | null;
  oauthProvider: OAuthProvider | null;
  isPolling: boolean;
  pollError: string | null;
}

export const API_KEY_PREFIXES = ["tvl_live_", "tvl_test_"] as const;
export const AUTH_REQUIRED_CONNECTOR_ERROR = "Sign in to your Torvanel account to use MCP servers and connectors.";
export const OAUTH_TIMEOUT_MS = 300_000;
export const OAUTH_CALLBACK_EVENT = "torvanel://oauth-callback";

export const isApiKey = (token: string) => API_KEY_PREFIXES.some((p) => token.startsWith(p));

// What the store reaches outside itself; tests and the runner client replace parts.
export interface AuthDeps {
  fetch: FetchFn;
  getToken: () => Promise<string | null>;
  setToken: (token: string) => Promise<void>;
  deleteToken: () => Promise<void>;
  desktop: () => boolean;
  // Listens for the redirect that carries this state; nothing else ends the listener.
  startLoopback: (state: string) => Promise<unknown>;
  listenCallback: (handler: (payload: unknown) => void) => Promise<() => void>;
  openInBrowser: (url: string) => Promise<unknown>;
  platformName: () => Promise<string>;
  // Every signed-in outcome: registers the desktop as a runner when that is allowed.
  afterSignIn: (token: string) => void;
  // After a sign-out: stops what ran on the account's behalf.
  afterLogout: () => Promise<void>;
}

const defaultDeps: AuthDeps = {
  fetch: (url, init) => fetch(url, init),
  getToken: getStoredToken,
  setToken: setStoredToken,
  deleteToken: deleteStoredToken,
  desktop: isDesktopHost,
  startLoopback: (state) => native.startOAuthLoopback(state),
  listenCallback: (handler) => listen<unknown>(OAUTH_CALLBACK_EVENT, (e) => handler(e.payload)),
  openInBrowser: (url) => (isDesktopHost() ? opener.openUrl(url) : Promise.resolve(window.open(url, "_blank", "noopener,noreferrer"))),
  platformName: async () => {
    try {
      return await os.platform();
    } catch {
      return typeof navigator !== "undefined" && navigator.platform ? navigator.platform : "desktop";
    }
  },
  afterSignIn: (token) => void syncDesktopRelay(token, usePreferencesStore.getState().remoteControlEnabled),
  afterLogout: async () => {
    stopDesktopRelay();
    // The MCP servers go with the account through the frame's AI set-up, which follows it.
    if (isDesktopHost()) await native.mcpLocalServerStop().catch((e) => console.debug("[account] mcp_local_server_stop failed:", String(e)));
  },
};

let deps: AuthDeps = { ...defaultDeps };

export function configureAuth(overrides: Partial<AuthDeps>): void {
  deps = { ...deps, ...overrides };
}

export function resetAuthForTests(): void {
  stopFlow();
  deps = { ...defaultDeps };
  useAuth.setState(signedOut(false), true);
}

function signedOut(isChecking: boolean): AuthState {
  return { isChecking, isAuthenticated: false, token: null, user: null, oauthProvider: null, isPolling: false, pollError: null };
}

export const useAuth = create<AuthState>(() => signedOut(true));

export function isTorvanelAccountSignedIn(): boolean {
  const s = useAuth.getState();
  return s.isAuthenticated && !!s.token && s.token.trim() !== "";
}

function signedIn(token: string, user: AccountUser | null): void {
  useAuth.setState({ isChecking: false, isAuthenticated: true, token, user, isPolling: false, oauthProvider: null, pollError: null });
  try {
    deps.afterSignIn(token);
  } catch (error) {
    console.debug("[account] runner sync failed:", String(error));
  }
}

async function dropToken(): Promise<void> {
  await deps.deleteToken().catch(() => {});
  useAuth.setState({ ...signedOut(false) });
}

export async function checkAuth(): Promise<void> {
  try {
    const token = await deps.getToken();
    if (!token || token.trim() === "") {
      useAuth.setState({ isChecking: false, isAuthenticated: false, token: null, user: null });
      return;
    }
    if (isApiKey(token)) {
      const answer = await verifyApiKey(deps.fetch, token, STARTUP_TIMEOUT_MS);
      if (answer.status >= 200 && answer.status < 300 && answer.body && answer.body.userId !== undefined && answer.body.userId !== null)
        return signedIn(token, keyUser(answer.body));
      if ([401, 403, 404].includes(answer.status)) return dropToken();
    } else {
      const answer = await fetchSession(deps.fetch, token);
      if (answer.status >= 200 && answer.status < 300 && answer.body) {
        const user = answer.body.valid === true ? userFrom(answer.body.user) : null;
        return user ? signedIn(token, user) : dropToken();
      }
      if (answer.status === 401 || answer.status === 403) return dropToken();
    }
    // No usable answer: an offline start keeps the account.
    signedIn(token, null);
  } catch (error) {
    console.debug("[account] checking the sign-in failed:", String(error));
    useAuth.setState({ ...signedOut(false) });
  }
}

// The one browser sign-in that may be running.
interface Flow {
  state: string;
  unlisten: (() => void) | null;
  timer: ReturnType<typeof setTimeout> | null;
}
let flow: Flow | null = null;

function stopFlow(): void {
  if (!flow) return;
  flow.unlisten?.();
  if (flow.timer) clearTimeout(flow.timer);
  flow = null;
}

function failFlow(message: string): void {
  stopFlow();
  useAuth.setState({ isPolling: false, oauthProvider: null, pollError: message });
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "");

interface CallbackPayload {
  code?: string;
  state?: string;
  error?: string;
}

function callbackShape(payload: unknown): CallbackPayload | null {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) return null;
  const o = payload as Record<string, unknown>;
  for (const k of ["code", "state", "error"]) if (o[k] !== undefined && o[k] !== null && typeof o[k] !== "string") return null;
  return { code: (o.code as string) || undefined, state: (o.state as string) ?? undefined, error: (o.error as string) || undefined };
}

async function handleCallback(current: Flow, codeVerifier: string, payload: unknown): Promise<void> {
  if (flow !== current) return;
  const shaped = callbackShape(payload);
  if (!shaped) return failFlow("Received malformed OAuth callback payload.");
  stopFlow();
  if (shaped.error) return failFlow(shaped.error);
  if (shaped.state !== current.state) return failFlow("OAuth state verification failed. Please try again.");
  if (!shaped.code) return failFlow("Missing authorization code from OAuth provider.");
  try {
    const answer = await exchangeCode(deps.fetch, shaped.code, codeVerifier, await deps.platformName());
    const body = answer.body;
    if (answer.status < 200 || answer.status >= 300 || !body) {
      const said = body && (typeof body.error === "string" ? body.error : typeof body.message === "string" ? body.message : null);
      return failFlow(said || `Sign-in failed (${answer.status})`);
    }
    const token =
      typeof body.sessionToken === "string" && body.sessionToken ? body.sessionToken : typeof body.token === "string" && body.token ? body.token : null;
    if (!token) return failFlow("Authentication succeeded but no session token was returned.");
    await deps.setToken(token);
    const user = body.user ? userFrom(body.user) : null;
    if (user) signedIn(token, user);
    else {
      useAuth.setState({ isAuthenticated: true, token, isPolling: false, oauthProvider: null, pollError: null });
      await checkAuth();
    }
  } catch (error) {
    failFlow(errorText(error) || "Failed to complete sign-in.");
  }
}

export async function startOAuthFlow(provider: OAuthProvider): Promise<void> {
  stopFlow();
  useAuth.setState({ isPolling: true, oauthProvider: provider, pollError: null });
  const current: Flow = { state: "", unlisten: null, timer: null };
  flow = current;
  try {
    const pair = await generatePkcePair();
    current.state = pair.state;
    let redirectUri = typeof window !== "undefined" && window.location?.origin ? `${window.location.origin}/auth/callback` : "http://127.0.0.1/callback";
    if (deps.desktop()) {
      const started = await deps.startLoopback(pair.state);
      const s = started as { port?: unknown; redirect_uri?: unknown } | null;
      if (!s || typeof s !== "object" || typeof s.port !== "number" || typeof s.redirect_uri !== "string")
        return failFlow("Failed to start local OAuth callback listener.");
      redirectUri = s.redirect_uri;
      const unlisten = await deps.listenCallback((payload) => void handleCallback(current, pair.codeVerifier, payload));
      if (flow !== current) return unlisten();
      current.unlisten = unlisten;
    }
    current.timer = setTimeout(() => {
      if (flow === current) failFlow("Authorization timed out. Please try again.");
    }, OAUTH_TIMEOUT_MS);
    await deps.openInBrowser(startUrl(provider, redirectUri, pair.codeChallenge, pair.state));
  } catch (error) {
    if (flow === current) failFlow(errorText(error) || "Could not start Torvanel authentication.");
  }
}

export async function loginWithApiKey(key: string): Promise<{ success: boolean; error?: string }> {
  const trimmed = key.trim();
  if (!trimmed) return { success: false, error: "Please enter an API key." };
  try {
    const answer = await verifyApiKey(deps.fetch, trimmed, SIGN_IN_TIMEOUT_MS);
    // No answer at all says nothing of the key.
    if (answer.status === 0) return { success: false, error: answer.error || "Failed to verify API key." };
    if (answer.status < 200 || answer.status >= 300) return { success: false, error: "Invalid, expired, or revoked API key." };
    if (!answer.body || answer.body.userId === undefined || answer.body.userId === null)
      return { success: false, error: "Unexpected response from API key verification." };
    await deps.setToken(trimmed);
    signedIn(trimmed, keyUser(answer.body));
    return { success: true };
  } catch (error) {
    return { success: false, error: errorText(error) || "Failed to verify API key." };
  }
}

export function cancelFlow(): void {
  stopFlow();
  useAuth.setState({ isPolling: false, oauthProvider: null, pollError: null });
}

export async function logout(): Promise<void> {
  stopFlow();
  await deps.deleteToken().catch(() => {});
  useAuth.setState({ ...signedOut(false) });
  void deps.afterLogout().catch((error) => console.debug("[account] sign-out clean-up failed:", String(error)));
}

// The runner follows the consent: turning remote control on starts it for the signed-in
// account, turning it off stops it.
export function installRunnerConsent(): () => void {
  return usePreferencesStore.subscribe((s, before) => {
    if (s.remoteControlEnabled === before.remoteControlEnabled) return;
    const token = isTorvanelAccountSignedIn() ? useAuth.getState().token : null;
    void syncDesktopRelay(token, s.remoteControlEnabled);
  });
}
