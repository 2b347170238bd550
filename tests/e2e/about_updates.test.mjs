// The About page and the update check in the real app, against a release manifest served on
// loopback: the page shows the version and build; with the same release it reports up to date;
// with a newer one "Check for Updates" opens the dialog with the distribution's command, "Download
// package" hands the package's https address to the system browser (an `xdg-open` stand-in), and
// after "Later" the page's button reads "View update" and brings the dialog back.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

const WINDOW = "[data-settings-window]";
const DIALOG = "[data-update-dialog]";
const PACKAGE = "https://dl.example.test/Torvanel_99.1.0_amd64.deb";
let xvfb, driver, browser, home, server, manifest, opened;

const { clickOn } = realInput(() => browser);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project);
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  opened = join(home.home, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >>"${opened}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  // The app's own version first, so the start's automatic check finds nothing new.
  manifest = { version: "0.0.0" };
  server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ ...manifest, platforms: { "linux-x86_64": { url: PACKAGE, signature: "unused" } } }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const endpoint = `http://127.0.0.1:${server.address().port}/latest.json`;
  driver = await startDriver(xvfb.display, { ...home.env, PATH: `${bin}:${process.env.PATH}`, TORVANEL_UPDATER_ENDPOINT: endpoint });
  browser = await openApp(driver, project);
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  server?.close();
});

describe("About and updates", () => {
  test("the page opened from the settings list shows the build and, with the same release, up to date", async () => {
    await browser.keys(["Control", ","]);
    await browser.keys(["Control"]);
    await until(() => exists(WINDOW), "the settings window", 10000);
    const item = `${WINDOW} [data-settings-page="about"]`;
    await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), item);
    await clickOn(item);
    await until(() => exists(`${WINDOW} [data-update-button]`), "the About page", 10000);
    await until(async () => /^Torvanel v\d+\.\d+/.test(await textOf("[data-about-version]")), "the version");
    assert.match(await textOf("[data-about-build]"), /Linux · x86_64|Linux · aarch64/);
    await clickOn("[data-update-button]");
    await until(async () => (await textOf("[data-update-status]")) === "You are on the latest version.", "up to date", 15000);
    assert.equal(await exists(DIALOG), false);
  });

  test("a newer release opens the dialog with its command; Download package opens the https address; Later, then View update", async () => {
    manifest = { version: "v99.1.0" };
    await clickOn("[data-update-button]");
    await until(() => exists(DIALOG), "the update dialog", 15000);
    assert.match(await textOf(`${DIALOG}`), /Torvanel v99\.1\.0 is available/);
    assert.equal(await textOf("[data-update-command]"), "$ sudo apt install ./Torvanel_99.1.0_amd64.deb");
    await clickOn("[data-download-package]");
    await until(() => existsSync(opened) && readFileSync(opened, "utf8").includes(PACKAGE), "the package address at xdg-open", 10000);
    assert.equal(readFileSync(opened, "utf8").trim(), PACKAGE);

    const later = await browser.execute(() => {
      const b = [...document.querySelectorAll("[data-update-dialog] button")].find((x) => x.textContent.trim() === "Later");
      b?.setAttribute("data-later", "");
      return !!b;
    });
    assert.ok(later, "a Later button");
    await clickOn("[data-later]");
    await until(async () => !(await exists(DIALOG)), "the dialog closed");
    assert.equal(await textOf("[data-update-button]"), "View update");
    await clickOn("[data-update-button]");
    await until(() => exists(DIALOG), "the dialog again", 10000);
    assert.equal(await textOf("[data-update-command]"), "$ sudo apt install ./Torvanel_99.1.0_amd64.deb");
  });
});
