// The shapes of the Android device commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

export const device = z.object({
  serial: z.string(),
  // "device" when ready.
  state: z.string(),
  model: z.nullable(z.string()),
  emulator: z.boolean(),
});

// The devices adb reaches and the emulator images installed; a tool's place when found.
export const status = z.object({
  toolchain: z.object({ adb: z.nullable(z.string()), emulator: z.nullable(z.string()) }),
  devices: z.array(device),
  avds: z.array(z.string()),
  error: z.nullable(z.string()),
});
export type Device = ReplyOf<typeof device>;
export type DeviceStatus = ReplyOf<typeof status>;

// The screen as a PNG data URL.
export const screenshot = z.string();
// adb's own output of the install.
export const installOutput = z.string();
