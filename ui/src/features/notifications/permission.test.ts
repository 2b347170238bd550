import { expect, test } from "vitest";

import { permissionDescription } from "./permission";

test.each([
  [true, "unsupported", true, /^Your desktop's notification settings decide/],
  [true, "denied", false, /^Windows decides/],
  [false, "granted", false, /^Allowed/],
  [false, "not-granted", false, /^Not enabled yet/],
  [false, "denied", false, /^Blocked/],
  [false, "granted", true, /^Desktop alerts are unavailable: no notification service answers on this desktop\. The bell and in-app toasts still/],
  [false, "unsupported", true, /need the desktop app/],
] as const)("native %s, state %s, linux %s", (native, state, linux, text) => expect(permissionDescription(native, state, linux)).toMatch(text));
