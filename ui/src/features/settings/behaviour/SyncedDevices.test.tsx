// @vitest-environment happy-dom
// The synced devices section with the cloud's device operations scripted.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { RunnerPatch, RunnerRecord } from "../../account";

const ops = {
  load: vi.fn<() => Promise<RunnerRecord[]>>(),
  update: vi.fn<(id: string, patch: RunnerPatch) => Promise<RunnerRecord>>(),
  revoke: vi.fn<(id: string) => Promise<void>>(),
};
vi.mock("../../account", async (actual) => ({
  ...(await actual<object>()),
  loadSyncedDevices: () => ops.load(),
  updateSyncedDevice: (id: string, patch: RunnerPatch) => ops.update(id, patch),
  revokeSyncedDevice: (id: string) => ops.revoke(id),
}));

const { useAuth } = await import("../../account");
const { SyncedDevices } = await import("./SyncedDevices");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const device = (runnerId: string, over: Partial<RunnerRecord> = {}): RunnerRecord => ({
  runnerId,
  name: runnerId,
  deviceCategory: "Local Devices",
  os: "linux",
  status: "online",
  permissions: { allowRead: true, allowWrite: false, allowShell: false, allowExternal: false },
  enabled: true,
  ...over,
});
const DESK = device("desk", { name: "Torvanel (box)" });
const SAND = device("sand", { name: "Sandbox", deviceCategory: "Cloud Devices", status: "offline" });

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  for (const f of Object.values(ops)) f.mockReset();
  ops.load.mockResolvedValue([DESK, SAND]);
  useAuth.setState({ isAuthenticated: true, token: "tvl_live_k" });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const render = () => act(async () => root.render(<SyncedDevices />));
const manage = () => host.querySelector('[data-settings-row="manage-devices"]')!;
const rowIds = () => [...host.querySelectorAll("[data-settings-row^=device-]")].map((r) => r.getAttribute("data-settings-row"));
const alertText = () => host.querySelector("[role=alert]")?.textContent ?? null;
const click = (el: Element) => act(async () => void (el as HTMLElement).click());
const nameButton = (name: string) => [...host.querySelectorAll("button.tv-device-name")].find((b) => b.textContent === name)!;

function typeAndPress(input: HTMLInputElement, text: string, key: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  return act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

describe("synced account devices", () => {
  test("signed out: the sign-in text, no devices and no call to the cloud", async () => {
    useAuth.setState({ isAuthenticated: false, token: null });
    await render();
    expect(manage().textContent).toContain("Sign in to sync devices");
    expect(manage().textContent).toContain("Log in from Account settings to automatically link your Local Devices and Cloud Devices.");
    expect(ops.load).not.toHaveBeenCalled();
    expect(rowIds()).toEqual([]);
  });

  test("signed in, the list loads on opening with its counts; a failed refresh keeps it; signing out empties it", async () => {
    await render();
    expect(manage().textContent).toContain("Account sync active");
    expect(manage().textContent).toContain("1 Local Devices · 1 Cloud Devices");
    expect(rowIds()).toEqual(["device-desk", "device-sand"]);
    expect(host.querySelector('[data-settings-row="device-sand"]')!.textContent).toContain("Cloud Devices · Custom Cloud Agent · linux · offline");
    ops.load.mockRejectedValueOnce(new Error("Failed to load synced devices (500)"));
    await click(manage());
    expect(rowIds()).toEqual(["device-desk", "device-sand"]);
    expect(alertText()).toBe("Failed to load synced devices (500)");
    await act(async () => useAuth.setState({ isAuthenticated: false, token: null }));
    expect(rowIds()).toEqual([]);
    expect(manage().textContent).toContain("Sign in to sync devices");
  });

  test("an older load answering last does not replace the newer list", async () => {
    let first!: (list: RunnerRecord[]) => void;
    ops.load.mockImplementationOnce(() => new Promise((resolve) => (first = resolve)));
    ops.load.mockResolvedValueOnce([SAND]);
    await render();
    await click(manage());
    await act(async () => first([DESK, SAND]));
    expect(rowIds()).toEqual(["device-sand"]);
  });

  test("renaming: Enter with a name sends it trimmed and shows the answer; blank or Escape sends nothing", async () => {
    ops.update.mockImplementation(async (_id, patch) => ({ ...DESK, ...patch, name: `${patch.name} (saved)` }));
    await render();
    await click(nameButton("Torvanel (box)"));
    const input = () => host.querySelector<HTMLInputElement>('input[aria-label="Rename Torvanel (box)"]')!;
    await typeAndPress(input(), "   ", "Enter");
    await typeAndPress(input(), "Other", "Escape");
    expect(host.querySelector("input")).toBeNull();
    expect(ops.update).not.toHaveBeenCalled();
    await click(nameButton("Torvanel (box)"));
    await typeAndPress(input(), "  Work box ", "Enter");
    expect(ops.update).toHaveBeenCalledWith("desk", { name: "Work box" });
    expect(nameButton("Work box (saved)")).toBeTruthy();
  });

  test("Write and Shell send the device's whole permissions with one flag changed, the switch its state; the row follows the answer", async () => {
    let saved = DESK;
    ops.update.mockImplementation(async (_id, patch) => (saved = { ...saved, ...patch }));
    await render();
    const row = () => host.querySelector('[data-settings-row="device-desk"]')!;
    const boxes = () => [...row().querySelectorAll("button[role=checkbox]")];
    await click(boxes()[1]);
    expect(ops.update).toHaveBeenLastCalledWith("desk", { permissions: { ...DESK.permissions, allowShell: true } });
    expect(boxes().map((b) => b.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    await click(row().querySelector('[role=switch][aria-label="Enable Torvanel (box)"]')!);
    expect(ops.update).toHaveBeenLastCalledWith("desk", { enabled: false });
    ops.update.mockRejectedValueOnce(new Error("Failed to update device (403)"));
    await click(boxes()[0]);
    expect(alertText()).toBe("Failed to update device (403)");
    expect(boxes().map((b) => b.getAttribute("aria-checked"))).toEqual(["false", "true"]);
  });

  test("revoking removes the row only once the cloud agreed", async () => {
    await render();
    const revoke = () => host.querySelector('[aria-label="Revoke Sandbox"]')!;
    ops.revoke.mockRejectedValueOnce(new Error("Failed to revoke device (500)"));
    await click(revoke());
    expect(rowIds()).toEqual(["device-desk", "device-sand"]);
    expect(alertText()).toBe("Failed to revoke device (500)");
    ops.revoke.mockResolvedValueOnce(undefined);
    await click(revoke());
    expect(ops.revoke).toHaveBeenLastCalledWith("sand");
    expect(rowIds()).toEqual(["device-desk"]);
    expect(manage().textContent).toContain("1 Local Devices · 0 Cloud Devices");
  });
});
