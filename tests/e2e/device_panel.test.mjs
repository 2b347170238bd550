// The side pane's device panel in the real app, opened the way a user does: "Open side pane",
// then the picker's "Emulator". A stand-in adb (first on ANDROID_SDK_ROOT) lists one ready
// device and answers its screen with a PNG; a real click on the mirrored screen reaches adb as
// a tap at the device's pixels.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { deflateSync } from "node:zlib";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, sdk;
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn } = realInput(() => browser);

// A plain PNG of one colour, `width` × `height`.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x40)]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const ADB = `#!/bin/bash
dir="$(dirname "$0")"
{ for a in "$@"; do printf '[%s]' "$a"; done; echo; } >> "$dir/adb.log"
if [ "$1 $2" = "devices -l" ]; then printf 'List of devices attached\\nemulator-5554          device product:sdk model:Pixel_8 device:emu transport_id:1\\n\\n'; exit 0; fi
for a in "$@"; do if [ "$a" = "screencap" ]; then cat "$dir/screen.png"; exit 0; fi; done
exit 0
`;

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project);
  sdk = join(home.home, "sdk");
  mkdirSync(join(sdk, "platform-tools"), { recursive: true });
  writeFileSync(join(sdk, "platform-tools", "adb"), ADB);
  chmodSync(join(sdk, "platform-tools", "adb"), 0o755);
  writeFileSync(join(sdk, "platform-tools", "screen.png"), png(200, 400));
  driver = await startDriver(xvfb.display, {
    ...home.env,
    ANDROID_SDK_ROOT: sdk,
    ANDROID_HOME: "",
  });
  browser = await openApp(driver, project);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("the device panel", () => {
  test("Emulator shows the ready device's screen, and a click on it is a tap at the device's pixels", async () => {
    await pageValue(browser, (t) => {
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    });
    const open = '[data-surface-buttons] [aria-label="Open side pane"]';
    await until(() => exists(open), "the button row", 15000);
    await clickOn(open);
    await until(() => exists("[data-side-pane] [data-panel-action=device]"), "Emulator in the picker", 10000);
    assert.equal((await browser.execute(() => document.querySelector("[data-side-pane] [data-panel-action=device]").textContent)).trim(), "Emulator");
    await clickOn("[data-side-pane] [data-panel-action=device]");
    await until(() => exists("[data-side-pane] [data-device-panel]"), "the device panel", 10000);
    // One ready device: chosen at once, its screen mirrored.
    await until(() => exists("[data-device-screen]"), "the device's screen", 20000);
    assert.equal(await browser.execute(() => document.querySelector("[data-device-screen]").naturalWidth), 200);
    assert.equal(await browser.execute(() => document.querySelector("[aria-label='Android device']").value), "emulator-5554");

    await clickOn("[data-device-screen]");
    const taps = () => readFileSync(join(sdk, "platform-tools", "adb.log"), "utf8").match(/\[input\]\[tap\]\[(\d+)\]\[(\d+)\]/);
    await until(() => taps(), "the tap at adb", 10000);
    const [, x, y] = taps().map(Number);
    // The centre of the shown image is the centre of the device's screen.
    assert.ok(Math.abs(x - 100) <= 3 && Math.abs(y - 200) <= 3, `tap at ${x}, ${y}`);
  });
});
