// The account's device operations against the loopback stand-in of the cloud.
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";

import { startFakeCloud, type FakeCloud } from "../../../../../tests/support/fake_cloud.mjs";
import { deviceCounts, deviceDescription, listRunners, revokeRunner, updateRunner, type RunnerRecord } from "./devices";

const storage = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => void storage.set(k, v),
  removeItem: (k: string) => void storage.delete(k),
});

const f = (url: string, init?: RequestInit) => fetch(url, init);
const TOKEN = "tvl_live_k";
let cloud: FakeCloud;
beforeAll(async () => {
  cloud = await startFakeCloud();
});
afterAll(() => cloud.stop());
beforeEach(() => {
  storage.set("torvanel.api.endpoint", cloud.url);
  cloud.requests.length = 0;
  cloud.runners.clear();
  const base = { token: "secret-runner-token", status: "online", enabled: true, permissionsSet: {} };
  cloud.runners.set("desk/1", { ...base, runnerId: "desk/1", name: "Torvanel (box)", deviceCategory: "Local Devices", os: "linux" });
  cloud.runners.set("sand-1", { ...base, runnerId: "sand-1", name: "Sandbox", deviceCategory: "Cloud Devices", os: "linux", status: "offline" });
});

describe("device operations", () => {
  test("the list carries each device's fields, never a runner's token, and nothing is asked without an account", async () => {
    expect(await listRunners(f, null)).toEqual([]);
    expect(cloud.requests).toHaveLength(0);
    const list = await listRunners(f, TOKEN);
    expect(list.map((r) => [r.runnerId, r.deviceCategory, r.status, r.permissions.allowWrite])).toEqual([
      ["desk/1", "Local Devices", "online", true],
      ["sand-1", "Cloud Devices", "offline", true],
    ]);
    expect(JSON.stringify(list)).not.toContain("secret-runner-token");
    expect(cloud.requests[0].headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(deviceCounts(list)).toEqual({ local: 1, cloud: 1 });
  });

  test("a change is sent to the device's own address and answered by its new record; revoking removes it", async () => {
    const renamed = await updateRunner(f, TOKEN, "desk/1", { name: "Work box" });
    expect(renamed.name).toBe("Work box");
    expect(cloud.requests.at(-1)).toMatchObject({ method: "PATCH", path: "/v1/runners/desk%2F1", body: { name: "Work box" } });
    const shell = await updateRunner(f, TOKEN, "desk/1", { permissions: { ...renamed.permissions, allowShell: true } });
    expect(shell.permissions.allowShell).toBe(true);
    await revokeRunner(f, TOKEN, "sand-1");
    expect((await listRunners(f, TOKEN)).map((r) => r.runnerId)).toEqual(["desk/1"]);
  });

  test.each([
    ["a failed list", () => (cloud.script("GET", "/v1/runners", 500, {}), listRunners(f, TOKEN)), "Failed to load synced devices (500)"],
    ["an update signed out", () => updateRunner(f, null, "sand-1", { enabled: false }), "Sign in required"],
    ["an update of an unknown device", () => updateRunner(f, TOKEN, "gone", { enabled: false }), "Failed to update device (404)"],
    [
      "an update answered without a record",
      () => (cloud.script("PATCH", "/v1/runners/sand-1", 200, { ok: true }), updateRunner(f, TOKEN, "sand-1", { enabled: false })),
      "Invalid response when updating device",
    ],
    ["a revoke signed out", () => revokeRunner(f, null, "sand-1"), "Sign in required"],
    ["a revoke of an unknown device", () => revokeRunner(f, TOKEN, "gone"), "Failed to revoke device (404)"],
  ])("%s", async (_what, run, message) => {
    try {
      await expect(run()).rejects.toThrow(message);
    } finally {
      cloud.unscript("GET", "/v1/runners");
      cloud.unscript("PATCH", "/v1/runners/sand-1");
    }
  });

  test("descriptions name the kind, a cloud device's agent (else Custom Cloud Agent), the system and the status", () => {
    const r = (over: Partial<RunnerRecord>): RunnerRecord => ({
      runnerId: "x",
      name: "x",
      deviceCategory: "Local Devices",
      os: "linux",
      status: "online",
      permissions: { allowRead: true, allowWrite: false, allowShell: false, allowExternal: false },
      enabled: true,
      ...over,
    });
    expect([
      deviceDescription(r({})),
      deviceDescription(r({ deviceCategory: "Cloud Devices", cloudAgentType: "Torvanel Cloud Agent", status: "offline" })),
      deviceDescription(r({ deviceCategory: "Cloud Devices" })),
    ]).toEqual([
      "Local Devices · linux · online",
      "Cloud Devices · Torvanel Cloud Agent · linux · offline",
      "Cloud Devices · Custom Cloud Agent · linux · online",
    ]);
  });
});
