import { expect, test } from "vitest";

import { permissionDescription } from "./permission";

test.each([
  [true, "unsupported", true, /^Your desktop's notification settings decide/],
  [true, "denied", false, /^Windows decides/],
  [false, "granted", true, /^Allowed/],
  [false, "not-granted", true, /^Not enabled yet/],
  [false, "denied", true, /^Blocked/],
  [false, "unsupported", true, /need the desktop app/],
] as const)("native %s, state %s, linux %s", (native, state, linux, text) => expect(permissionDescription(native, state, linux)).toMatch(text));
