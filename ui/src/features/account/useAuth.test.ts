// The account store against the loopback stand-in of the account service.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";

import { startFakeCloud, type FakeCloud } from "../../../../tests/support/fake_cloud.mjs";
import { challengeOf } from "./pkce";
import {
  cancelFlow,
  checkAuth,
  configureAuth,
  isTorvanelAccountSignedIn,
  loginWithApiKey,
  logout,
  resetAuthForTests,
  startOAuthFlow,
  useAuth,
} from "./useAuth";

let cloud: FakeCloud;
let stored: string | null;
let signIns: string[];
let callback: ((payload: unknown) => void) | null;
let opened: string[];

// The API base follows the local-storage override, which the page reads on every call.
const storage = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => void storage.set(k, v),
  removeItem: (k: string) => void storage.delete(k),
});

beforeAll(async () => {
  cloud = await startFakeCloud({
    keys: { tvl_live_good: { userId: "u1", name: "Ada" } },
    sessions: { sess_ok: { id: "u2", email: "b@x.test", picture: "p.png" } },
  });
});
afterAll(() => cloud.stop());

function useCloud(url: string) {
  storage.set("torvanel.api.endpoint", url);
}

beforeEach(() => {
  resetAuthForTests();
  useCloud(cloud.url);
  cloud.requests.length = 0;
  stored = null;
  signIns = [];
  callback = null;
  opened = [];
  configureAuth({
    getToken: async () => stored,
    setToken: async (t) => void (stored = t),
    deleteToken: async () => void (stored = null),
    desktop: () => true,
    startLoopback: async () => ({ port: 1, redirect_uri: "http://127.0.0.1:1/callback" }),
    listenCallback: async (handler) => {
      callback = handler;
      return () => (callback = null);
    },
    openInBrowser: async (url) => void opened.push(url),
    platformName: async () => "linux",
    afterSignIn: (t) => void signIns.push(t),
    afterLogout: async () => {},
  });
});
afterEach(() => {
  vi.useRealTimers();
  cloud.unscript("POST", "/v1/keys/verify");
  cloud.unscript("GET", "/v1/auth/session");
});

describe("checkAuth", () => {
  // [what, stored token, cloud setup, token kept, signed in, user id]
  const cases: Array<[string, string, () => void | Promise<() => void>, boolean, boolean, string | null]> = [
    ["a known API key", "tvl_live_good", () => {}, true, true, "u1"],
    ["an API key the service answers 404", "tvl_live_gone", () => {}, false, false, null],
    ["an API key answered 403", "tvl_test_x", () => cloud.script("POST", "/v1/keys/verify", 403, {}), false, false, null],
    ["an API key with the service unreachable", "tvl_live_gone", () => useCloud("http://127.0.0.1:9"), true, true, null],
    ["a valid session token", "sess_ok", () => {}, true, true, "u2"],
    ["a session token answered valid false", "sess_old", () => cloud.script("GET", "/v1/auth/session", 200, { valid: false }), false, false, null],
    ["a session token answered 401", "sess_old", () => {}, false, false, null],
    ["a session token answered 500", "sess_ok", () => cloud.script("GET", "/v1/auth/session", 500, { error: "down" }), true, true, null],
    ["a session token answered with text (offline-like)", "sess_ok", () => cloud.script("GET", "/v1/auth/session", 200, "not json"), true, true, null],
  ];
  test.each(cases)("%s", async (_what, token, setup, kept, authed, userId) => {
    stored = token;
    await setup();
    await checkAuth();
    const s = useAuth.getState();
    expect(stored).toBe(kept ? token : null);
    expect([s.isChecking, s.isAuthenticated, s.token]).toEqual([false, authed, authed ? token : null]);
    expect(s.user?.id ?? null).toBe(userId);
    expect(signIns).toEqual(authed ? [token] : []);
  });

  test("no stored token is signed out without asking the service, even when it is unreachable", async () => {
    useCloud("http://127.0.0.1:9");
    await checkAuth();
    expect(useAuth.getState()).toMatchObject({ isChecking: false, isAuthenticated: false });
    expect(cloud.requests).toEqual([]);
  });

  test("a session user's avatar is read from whichever field the service sent", async () => {
    stored = "sess_ok";
    await checkAuth();
    expect(useAuth.getState().user).toEqual({ id: "u2", email: "b@x.test", name: "Developer", image: "p.png", avatarUrl: "p.png" });
  });
});

describe("loginWithApiKey", () => {
  test.each([
    ["   ", { success: false, error: "Please enter an API key." }],
    ["tvl_live_unknown", { success: false, error: "Invalid, expired, or revoked API key." }],
    ["tvl_live_good", { success: true }],
  ])("%j", async (key, result) => {
    expect(await loginWithApiKey(key)).toEqual(result);
    expect(stored).toBe(result.success ? key : null);
    expect(isTorvanelAccountSignedIn()).toBe(result.success);
  });

  test.each([
    ["a refused connection", () => useCloud("http://127.0.0.1:1"), null],
    [
      "a failure with its own message",
      () => configureAuth({ fetch: async () => Promise.reject(new TypeError("Network is unreachable")) }),
      "Network is unreachable",
    ],
    ["a failure without a message", () => configureAuth({ fetch: async () => Promise.reject(new Error("")) }), "Failed to verify API key."],
  ])("no answer is never a bad key: %s", async (_name, setUp, message) => {
    setUp();
    const result = await loginWithApiKey("tvl_live_good");
    expect(result.success).toBe(false);
    expect(result.error).not.toBe("Invalid, expired, or revoked API key.");
    if (message) expect(result.error).toBe(message);
    expect(stored).toBeNull();
  });

  test("an answer without a user id is refused and nothing is stored", async () => {
    cloud.script("POST", "/v1/keys/verify", 200, { ok: true });
    expect(await loginWithApiKey("tvl_live_good")).toEqual({ success: false, error: "Unexpected response from API key verification." });
    expect(stored).toBeNull();
  });
});

// Starts a flow and follows the browser to the service's redirect, as the loopback would see it.
async function browserSignIn(): Promise<URL> {
  await startOAuthFlow("github");
  const start = new URL(opened.at(-1)!);
  const res = await fetch(start, { redirect: "manual" });
  return new URL(res.headers.get("location")!);
}

describe("browser sign-in", () => {
  test("the code comes back with the state, is exchanged with the verifier of the challenge, and signs in", async () => {
    const back = await browserSignIn();
    const start = new URL(opened[0]);
    expect(Object.fromEntries(start.searchParams)).toMatchObject({ provider: "github", redirect_uri: "http://127.0.0.1:1/callback", client_type: "desktop" });
    expect(useAuth.getState()).toMatchObject({ isPolling: true, oauthProvider: "github" });
    callback!({ code: back.searchParams.get("code"), state: back.searchParams.get("state") });
    await vi.waitFor(() => expect(useAuth.getState().isAuthenticated).toBe(true));
    const exchange = cloud.requests.find((r) => r.path === "/v1/auth/native/exchange")!;
    const body = exchange.body as Record<string, string>;
    expect(await challengeOf(body.codeVerifier)).toBe(start.searchParams.get("code_challenge"));
    expect(body).toMatchObject({ clientType: "desktop", deviceName: "Torvanel Desktop", operatingSystem: "linux" });
    expect(stored).toMatch(/^sess_/);
    expect(useAuth.getState()).toMatchObject({ isPolling: false, oauthProvider: null, user: { name: "Octo Dev", avatarUrl: "https://example.test/a.png" } });
    expect(callback).toBeNull();
  });

  // [what, payload from the returned code and state, error]
  const failures: Array<[string, (code: string, state: string) => unknown, string]> = [
    ["a different state", (code) => ({ code, state: "forged" }), "OAuth state verification failed. Please try again."],
    ["no code", (_c, state) => ({ state }), "Missing authorization code from OAuth provider."],
    ["the provider's error", (_c, state) => ({ state, error: "access_denied" }), "access_denied"],
    ["a malformed payload", () => ({ code: 7 }), "Received malformed OAuth callback payload."],
    ["a code the service does not know", (_c, state) => ({ code: "nope", state }), "Unknown or used code"],
  ];
  test.each(failures)("%s ends the flow with its message", async (_what, payload, message) => {
    const back = await browserSignIn();
    callback!(payload(back.searchParams.get("code")!, back.searchParams.get("state")!));
    await vi.waitFor(() => expect(useAuth.getState().pollError).toBe(message));
    expect(useAuth.getState()).toMatchObject({ isPolling: false, oauthProvider: null, isAuthenticated: false });
    expect(stored).toBeNull();
    if (message !== "Unknown or used code") expect(cloud.requests.some((r) => r.path === "/v1/auth/native/exchange")).toBe(false);
  });

  test("no callback within 300 s times out, and a callback after that is ignored", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const back = await browserSignIn();
    const late = callback!;
    vi.advanceTimersByTime(299_999);
    expect(useAuth.getState().isPolling).toBe(true);
    vi.advanceTimersByTime(1);
    expect(useAuth.getState()).toMatchObject({ isPolling: false, pollError: "Authorization timed out. Please try again." });
    late({ code: back.searchParams.get("code"), state: back.searchParams.get("state") });
    await Promise.resolve();
    expect(cloud.requests.some((r) => r.path === "/v1/auth/native/exchange")).toBe(false);
    expect(useAuth.getState().isAuthenticated).toBe(false);
  });

  test("a listener that does not start fails the flow; a second flow replaces the first; cancel clears it", async () => {
    configureAuth({ startLoopback: async () => ({ port: "x" }) });
    await startOAuthFlow("google");
    expect(useAuth.getState()).toMatchObject({ isPolling: false, pollError: "Failed to start local OAuth callback listener." });

    configureAuth({ startLoopback: async () => ({ port: 1, redirect_uri: "http://127.0.0.1:1/callback" }) });
    const first = await browserSignIn();
    const firstCallback = callback!;
    await startOAuthFlow("google");
    firstCallback({ code: first.searchParams.get("code"), state: first.searchParams.get("state") });
    await Promise.resolve();
    expect(useAuth.getState()).toMatchObject({ isPolling: true, oauthProvider: "google", pollError: null });
    cancelFlow();
    expect(useAuth.getState()).toMatchObject({ isPolling: false, oauthProvider: null, pollError: null });
    expect(callback).toBeNull();
  });
});

test("logout deletes the token, signs out and runs the clean-up", async () => {
  let cleaned = false;
  configureAuth({ afterLogout: async () => void (cleaned = true) });
  await loginWithApiKey("tvl_live_good");
  await logout();
  expect(stored).toBeNull();
  expect(useAuth.getState()).toMatchObject({ isAuthenticated: false, token: null, user: null });
  expect(cleaned).toBe(true);
});
