// Registering this desktop against the loopback stand-in of the account service.
import { afterAll, beforeAll, beforeEach, expect, test, vi } from "vitest";

import { startFakeCloud, type FakeCloud } from "../../../../../tests/support/fake_cloud.mjs";
import { ensureDesktopDeviceSynced, type SyncDeps } from "./runnerSync";

const storage = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => void storage.set(k, v),
  removeItem: (k: string) => void storage.delete(k),
});

let cloud: FakeCloud;
let kept: Map<string, string>;
beforeAll(async () => {
  cloud = await startFakeCloud();
});
afterAll(() => cloud.stop());
beforeEach(() => {
  storage.set("torvanel.api.endpoint", cloud.url);
  cloud.requests.length = 0;
  kept = new Map();
});

const deps = (): SyncDeps => ({
  fetch: (url, init) => fetch(url, init),
  identity: {
    get: async (n) => kept.get(n) ?? null,
    set: async (n, v) => void kept.set(n, v),
    delete: async (n) => void kept.delete(n),
  },
  hostFacts: async () => ({ os: "linux", hostname: "box" }),
  collectWorkspaces: async () => ({ activeWorkspace: "/ws", workspaces: ["/ws"] }),
});

const paths = () => cloud.requests.map((r) => `${r.method} ${r.path}`);

test("a first sync registers with a fingerprint it keeps; the next one finds itself listed and registers nothing", async () => {
  const first = await ensureDesktopDeviceSynced("tvl_live_k", deps());
  expect(first).toEqual({ runnerId: expect.any(String), runnerToken: expect.any(String) });
  const register = cloud.requests.find((r) => r.path === "/v1/runners/register")!;
  expect(register.body).toMatchObject({
    name: "Torvanel (box)",
    kind: "desktop_headless",
    deviceCategory: "Local Devices",
    fingerprint: kept.get("fingerprint"),
  });
  expect(kept.get("fingerprint")).toMatch(/^[0-9a-f]{32}$/);
  cloud.requests.length = 0;
  expect(await ensureDesktopDeviceSynced("tvl_live_k", deps())).toEqual(first);
  expect(paths()).toEqual(["GET /v1/runners"]);
});

test.each([
  ["a stored runner the account no longer lists is forgotten and registered again", 200, ["GET /v1/runners", "POST /v1/runners/register"], false],
  ["a failed list keeps the stored runner", 500, ["GET /v1/runners"], true],
])("%s", async (_what, listStatus, calls, same) => {
  kept.set("runnerId", "gone");
  kept.set("runnerToken", "old");
  if (listStatus !== 200) cloud.script("GET", "/v1/runners", listStatus, {});
  const got = await ensureDesktopDeviceSynced("tvl_live_k", deps());
  cloud.unscript("GET", "/v1/runners");
  expect(paths()).toEqual(calls);
  expect(got?.runnerId === "gone").toBe(same);
});

test("no account token, or a registration refused, gives no runner", async () => {
  expect(await ensureDesktopDeviceSynced(null, deps())).toBeNull();
  cloud.script("POST", "/v1/runners/register", 403, { error: "no" });
  expect(await ensureDesktopDeviceSynced("tvl_live_k", deps())).toBeNull();
  cloud.unscript("POST", "/v1/runners/register");
  expect(kept.has("runnerId")).toBe(false);
});
