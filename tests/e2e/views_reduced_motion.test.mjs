// The atmosphere canvas under reduced motion, in the real page: the desktop's "no animations"
// setting (GTK's gtk-enable-animations, which the web view reports as prefers-reduced-motion)
// leaves one still frame and no animation loop.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { closeAll, pageValue, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const inPage = (body, ...args) => pageValue(browser, body, ...args);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  mkdirSync(join(home.home, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(join(home.home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [home.home]);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.views)) === "object", "the views' test handle", 30000);
  await inPage((t) => t.hydrated());
});

after(() => closeAll({ browser, driver, xvfb, home }));

test("under reduced motion the atmosphere canvas draws one still frame and no loop", async () => {
  assert.equal(await browser.execute(() => matchMedia("(prefers-reduced-motion: reduce)").matches), true, "the web view reports reduced motion");
  if (!(await browser.execute(() => !!document.createElement("canvas").getContext("webgl"))))
    return console.warn("[e2e] no WebGL in this web view; the still frame is not measured");
  const frames = async () => (await inPage((t) => t.views.atmosphereStats())).frames;
  const before = await frames();
  await inPage((t) => t.views.mount("sky", "atmosphere", { style: { position: "absolute", inset: 0 } }));
  await until(async () => (await frames()) > before, "the still frame");
  // The still frame is drawn again only when the canvas is sized (its first layout, or a late
  // layout change of a loaded machine), never on a clock: a running loop would draw about 45
  // frames in the second and a half that follows.
  await sleep(500);
  const drawn = await frames();
  assert.ok(drawn - before <= 4, `draws for the still frame: ${drawn - before}`);
  await sleep(1500);
  assert.ok((await frames()) - drawn <= 2, `frames after the still one: ${(await frames()) - drawn}`);
  await inPage((t) => t.views.unmount("sky"));
});
