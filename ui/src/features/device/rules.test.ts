import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { startMirror } from "./mirror";
import { chooseDevice, devicePoint, releaseAction, screenText, textToSend, type DeviceStatus, type ScreenState } from "./rules";

const status = (...devices: [string, string][]): DeviceStatus => ({
  devices: devices.map(([serial, state]) => ({ serial, state, model: null, emulator: false })),
  avds: [],
  toolchain: { adb: "/usr/bin/adb", emulator: null },
  error: null,
});

describe("which device shows", () => {
  test.each([
    ["two ready, nothing remembered", status(["a", "device"], ["b", "device"]), null, null, { selected: null, remembered: null }],
    ["one ready: taken at once and remembered", status(["a", "device"], ["b", "offline"]), null, null, { selected: "a", remembered: "a" }],
    ["the choice stays while ready", status(["a", "device"], ["b", "device"]), "b", "b", { selected: "b", remembered: "b" }],
    ["a chosen device drops out", status(["a", "device"], ["b", "offline"]), "b", "b", { selected: null, remembered: "b" }],
    ["and comes back", status(["a", "device"], ["b", "device"]), null, "b", { selected: "b", remembered: "b" }],
    ["none at all", status(), null, null, { selected: null, remembered: null }],
  ])("%s", (_, s, selected, remembered, expected) => expect(chooseDevice(s, selected, remembered)).toEqual(expected));
});

describe("pointer on the mirrored screen", () => {
  const press = { x: 100, y: 100, time: 1000 };
  test.each([
    ["15 px apart: a tap where it was let go", { x: 109, y: 112 }, 1200, { kind: "tap", x: 109, y: 112 }],
    ["25 px held 50 ms: a swipe of 100 ms", { x: 125, y: 100 }, 1050, { kind: "swipe", x1: 100, y1: 100, x2: 125, y2: 100, durationMs: 100 }],
    ["held 5 s: 2000 ms", { x: 100, y: 300 }, 6000, { kind: "swipe", x1: 100, y1: 100, x2: 100, y2: 300, durationMs: 2000 }],
    ["held 700 ms: 700 ms", { x: 100, y: 300 }, 1700, { kind: "swipe", x1: 100, y1: 100, x2: 100, y2: 300, durationMs: 700 }],
  ])("%s", (_, up, now, action) => expect(releaseAction(press, up, now)).toEqual(action));

  test("points map by the image's natural size and stay on the screen", () => {
    const image = { left: 10, top: 20, width: 270, height: 600, naturalWidth: 1080, naturalHeight: 2400 };
    expect(devicePoint({ x: 10, y: 20 }, image)).toEqual({ x: 0, y: 0 });
    expect(devicePoint({ x: 145, y: 320 }, image)).toEqual({ x: 540, y: 1200 });
    expect(devicePoint({ x: 500, y: 900 }, image)).toEqual({ x: 1079, y: 2399 });
    expect(devicePoint({ x: 0, y: 0 }, image)).toEqual({ x: 0, y: 0 });
    expect(devicePoint({ x: 5, y: 5 }, { ...image, width: 0 })).toEqual({ x: 0, y: 0 });
  });

  test.each([
    ["   ", null],
    ["", null],
    ["  a ", "  a "],
  ])("typed %j sends %j", (typed, sent) => expect(textToSend(typed)).toBe(sent));
});

describe("the screen area's line", () => {
  const base: ScreenState = { status: status(), selected: null, starting: null, actionError: null, frameError: null, statusError: null };
  test.each([
    ["before any status", { ...base, status: null }, "Checking Android devices…"],
    [
      "adb missing",
      { ...base, status: { ...status(), toolchain: { adb: null, emulator: null } } },
      "adb not found — install Android platform-tools or set ANDROID_SDK_ROOT.",
    ],
    ["an action failed", { ...base, actionError: "tap failed", frameError: "x" }, "tap failed"],
    ["the status's own error", { ...base, status: { ...status(), error: "adb server died" } }, "adb server died"],
    ["starting an emulator", { ...base, starting: "Pixel_8" }, "Starting Pixel_8…"],
    ["a ready device to choose", { ...base, status: status(["a", "device"], ["b", "device"]) }, "Choose an Android device above."],
    ["waiting for the screen", { ...base, selected: "a", status: status(["a", "device"]) }, "Waiting for a device screen…"],
    ["nothing attached", base, "Connect an Android device or start an emulator below."],
  ])("%s", (_, s, line) => expect(screenText(s)).toBe(line));
});

describe("mirroring", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("a slow capture is never overlapped, and answers after the stop are dropped", async () => {
    const pending: Array<(v: string) => void> = [];
    const capture = vi.fn(() => new Promise<string>((resolve) => pending.push(resolve)));
    const frames: string[] = [];
    const stop = startMirror(
      capture,
      (f) => frames.push(f),
      () => {},
    );
    expect(capture).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(capture).toHaveBeenCalledTimes(1);
    pending[0]("one");
    await vi.advanceTimersByTimeAsync(800);
    expect([capture.mock.calls.length, frames]).toEqual([2, ["one"]]);
    stop();
    pending[1]("late");
    await vi.advanceTimersByTimeAsync(800 * 2);
    expect([capture.mock.calls.length, frames]).toEqual([2, ["one"]]);
  });
});
