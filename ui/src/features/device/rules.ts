// The device panel's decisions, apart from React: which device shows, what a press on the
// mirrored screen sends, and the line the screen area shows.
import type { DeviceStatus } from "../../platform/native/replies/android";

export type { DeviceStatus };

export const STATUS_POLL_MS = 4000;
export const CAPTURE_MS = 800;
export const TAP_SLOP_PX = 20;

export const isReady = (status: DeviceStatus | null, serial: string | null) =>
  !!serial && !!status?.devices.some((d) => d.serial === serial && d.state === "device");

// The current choice stays while ready; a remembered one comes back when ready again; a lone
// ready device is taken (and remembered); anything else chooses nothing.
export function chooseDevice(status: DeviceStatus, selected: string | null, remembered: string | null): { selected: string | null; remembered: string | null } {
  const ready = status.devices.filter((d) => d.state === "device").map((d) => d.serial);
  if (selected && ready.includes(selected)) return { selected, remembered };
  if (remembered) return { selected: ready.includes(remembered) ? remembered : null, remembered };
  if (ready.length === 1) return { selected: ready[0], remembered: ready[0] };
  return { selected: null, remembered };
}

// A point of the shown image in the device's pixels.
export function devicePoint(
  pointer: { x: number; y: number },
  image: { left: number; top: number; width: number; height: number; naturalWidth: number; naturalHeight: number },
): { x: number; y: number } {
  const rx = image.width > 0 && image.height > 0 ? image.naturalWidth / image.width : 1;
  const ry = image.width > 0 && image.height > 0 ? image.naturalHeight / image.height : 1;
  const clamp = (v: number, max: number) => Math.max(0, Math.min(v, max - 1));
  return { x: clamp(Math.round((pointer.x - image.left) * rx), image.naturalWidth), y: clamp(Math.round((pointer.y - image.top) * ry), image.naturalHeight) };
}

export type PointerAction = { kind: "tap"; x: number; y: number } | { kind: "swipe"; x1: number; y1: number; x2: number; y2: number; durationMs: number };

export function releaseAction(press: { x: number; y: number; time: number }, up: { x: number; y: number }, now: number): PointerAction {
  if (Math.hypot(up.x - press.x, up.y - press.y) > TAP_SLOP_PX)
    return { kind: "swipe", x1: press.x, y1: press.y, x2: up.x, y2: up.y, durationMs: Math.max(100, Math.min(2000, Math.round(now - press.time))) };
  return { kind: "tap", x: up.x, y: up.y };
}

// Sent as typed, spaces and all, unless there is nothing but spaces.
export const textToSend = (typed: string): string | null => (typed.trim() ? typed : null);

export const ADB_MISSING = "adb not found — install Android platform-tools or set ANDROID_SDK_ROOT.";

export interface ScreenState {
  status: DeviceStatus | null;
  selected: string | null;
  starting: string | null;
  actionError: string | null;
  frameError: string | null;
  statusError: string | null;
}

// The line the screen area shows while there is no image: the first that applies.
export function screenText(s: ScreenState): string {
  if (s.actionError) return s.actionError;
  if (s.frameError) return s.frameError;
  if (s.statusError) return s.statusError;
  if (s.status?.error) return s.status.error;
  if (s.status && !s.status.toolchain.adb) return ADB_MISSING;
  if (!s.status) return "Checking Android devices…";
  if (s.selected) return "Waiting for a device screen…";
  if (s.starting) return `Starting ${s.starting}…`;
  if (s.status.devices.some((d) => d.state === "device")) return "Choose an Android device above.";
  return "Connect an Android device or start an emulator below.";
}

export const KEYS: ReadonlyArray<readonly [string, string]> = [
  ["Back", "KEYCODE_BACK"],
  ["Home", "KEYCODE_HOME"],
  ["Recents", "KEYCODE_APP_SWITCH"],
  ["Enter", "KEYCODE_ENTER"],
];
