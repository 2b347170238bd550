// @vitest-environment happy-dom
// The panel against a recorded back end: a reply of another shape is the command's error on
// the screen area, never a half-read status.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { DevicePanel } from "./DevicePanel";
import { ADB_MISSING } from "./rules";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
let bridge: RecordingBridge;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  bridge.remove();
});

const ready = { serial: "emulator-5554", state: "device", model: "Pixel", emulator: true };
const status = (devices: unknown[], adb: string | null = "/usr/bin/adb") => ({ toolchain: { adb, emulator: null }, devices, avds: [], error: null });
const shown = () => host.querySelector("[data-device-message]")?.textContent;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

test.each([
  ["no adb", { android_status: status([], null) }, ADB_MISSING],
  [
    "a device without its serial",
    { android_status: status([{ state: "device", model: null, emulator: false }]) },
    "android_status: the back end's reply does not have the expected shape (reply.devices[0].serial: expected string)",
  ],
  ["the status as a bare list", { android_status: [ready] }, "android_status: the back end's reply does not have the expected shape (reply: expected object)"],
  [
    "a screen that is not an image",
    { android_status: status([ready]), android_screencap: { png: "iVBO" } },
    "android_screencap: the back end's reply does not have the expected shape (reply: expected string)",
  ],
])("%s", async (_, answers, text) => {
  bridge = installHostBridge({ answers });
  act(() => root.render(<DevicePanel />));
  await settle();
  await settle();
  expect(shown()).toBe(text);
});

test("a lone ready device is chosen and its screen shown", async () => {
  bridge = installHostBridge({ answers: { android_status: status([ready]), android_screencap: "data:image/png;base64,iVBO" } });
  act(() => root.render(<DevicePanel />));
  await settle();
  await settle();
  expect(host.querySelector("[data-device-screen]")?.getAttribute("src")).toBe("data:image/png;base64,iVBO");
  expect(bridge.calls.filter((c) => c.command === "android_screencap")[0]?.args).toEqual({ serial: "emulator-5554" });
});
