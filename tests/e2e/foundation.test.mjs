// The page's foundation in the real app: the command facade against the real back end, the
// settings store shared between windows and kept across restarts, a damaged settings file,
// and events that keep the key order the back end gave them.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { inPage as harnessInPage, invokeInPage, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, settingsFile;

const inPage = (body, ...args) => harnessInPage(browser, body, ...args);

async function startApp() {
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest)) === "object", "the test handle");
  const hydrated = await browser.executeAsync(function (done) {
    window.__torvanelTest.hydrated().then(() => done(true), (e) => done(String(e)));
  });
  assert.equal(hydrated, true);
}

async function stopApp() {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
}

const preferences = () => browser.execute(() => window.__torvanelTest.preferences());

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  settingsFile = join(home.env.XDG_DATA_HOME, "app.torvanel", "torvanel-settings.json");
  // First-run setup not yet done, as on a fresh home: the settings tests change that mark.
  writeFileSync(settingsFile, JSON.stringify({ atmosphereIntensity: "off" }));
  driver = await startDriver(xvfb.display, home.env);
  await startApp();
});

after(async () => {
  await stopApp();
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("the command facade", () => {
  test("answers with the back end's values, and an unknown command with the host's error", async () => {
    writeFileSync(join(project, "hello.txt"), "hello from disk\n");
    const facade = await inPage(async (t) => t.native.appWorkspacePaths());
    const direct = await invokeInPage(browser, "app_workspace_paths");
    assert.deepEqual(facade, direct);
    assert.ok(facade.ok.workspaceDir.startsWith(realpathSync(home.env.XDG_DATA_HOME)), JSON.stringify(facade));

    const path = join(realpathSync(project), "hello.txt");
    const read = await inPage(async (t, p) => t.native.readFile(p), path);
    assert.deepEqual(read, await invokeInPage(browser, "fs_read_file", { path, workspace: { kind: "local" } }));
    assert.match(JSON.stringify(read.ok), /hello from disk/);

    const unknown = await invokeInPage(browser, "no_such_command");
    assert.deepEqual(unknown, { failed: "Command no_such_command not found" });
  });
});

describe("settings", () => {
  test("a setter in main reaches another window's store and the file; onboardingComplete does not", async () => {
    assert.deepEqual(await invokeInPage(browser, "open_new_window"), { ok: null });
    const main = await browser.getWindowHandle();
    const other = await until(async () => (await browser.getWindowHandles()).find((h) => h !== main), "a second window");
    await browser.switchToWindow(other);
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest)) === "object", "its test handle");
    await browser.executeAsync(function (done) {
      window.__torvanelTest.hydrated().then(() => done(true), () => done(false));
    });
    assert.equal((await preferences()).terminalScrollback, 2000);

    await browser.switchToWindow(main);
    assert.deepEqual(await inPage(async (t) => t.setters.setOnboardingComplete(true)), { ok: null });
    assert.deepEqual(await inPage(async (t) => t.setters.setTerminalScrollback(70000)), { ok: null });
    // The window's own copy follows through the store's change event, a moment after the write.
    await until(async () => (await preferences()).terminalScrollback === 50000, "the change in this window");

    await browser.switchToWindow(other);
    await until(async () => (await preferences()).terminalScrollback === 50000, "the change in the other window");
    const seen = await preferences();
    assert.equal(seen.onboardingComplete, false);
    assert.equal(seen.hydrated, true);
    const heard = await browser.execute(() => window.__torvanelTest.settingsChanges.map((c) => c.key));
    assert.ok(heard.includes("terminalScrollback"));
    assert.ok(!heard.includes("onboardingComplete"));
    // Only the main window stays, so that ending the session ends the app.
    await browser.closeWindow();
    await browser.switchToWindow(main);

    const onDisk = JSON.parse(readFileSync(settingsFile, "utf8"));
    assert.equal(onDisk.terminalScrollback, 50000);
    assert.equal(onDisk.onboardingComplete, true);
  });

  test("survive a restart", async () => {
    await stopApp();
    await startApp();
    const prefs = await preferences();
    assert.equal(prefs.terminalScrollback, 50000);
    assert.equal(prefs.onboardingComplete, true);
    assert.equal(prefs.permissionMode, "approve-safe");
  });

  test("a damaged file is set aside whole and the page starts from the defaults", async () => {
    await stopApp();
    const damaged = '{"terminalScrollback": 9000, "theme": "light",,, oops';
    writeFileSync(settingsFile, damaged);
    await startApp();
    const prefs = await preferences();
    assert.equal(prefs.terminalScrollback, 2000);
    assert.equal(prefs.theme, "system");
    assert.equal(prefs.onboardingComplete, false);

    assert.deepEqual(await inPage(async (t) => t.setters.setTheme("dark")), { ok: null });
    const folder = join(home.env.XDG_DATA_HOME, "app.torvanel");
    const aside = readdirSync(folder).filter((f) => f.startsWith("torvanel-settings.json.corrupt-"));
    assert.equal(aside.length, 1, JSON.stringify(readdirSync(folder)));
    assert.equal(readFileSync(join(folder, aside[0]), "utf8"), damaged);
    assert.deepEqual(JSON.parse(readFileSync(settingsFile, "utf8")), { theme: "dark" });
  });
});

describe("key order", () => {
  test("a store change arrives as resourceId, path, key, value, exists", async () => {
    const keys = await browser.executeAsync(function (done) {
      const i = window.__TORVANEL_INTERNALS__;
      const handler = i.registerChannel((message) => {
        if (message.payload && message.payload.key === "ordered")
          done({ payload: Object.keys(message.payload), value: Object.keys(message.payload.value) });
      });
      (async () => {
        await i.invoke("plugin:event|listen", { event: "store://change", handler: "__torvanel_channel__:" + handler });
        const rid = await i.invoke("plugin:store|load", { path: "e2e-order.json", options: { autoSave: false } });
        await i.invoke("plugin:store|set", { rid, key: "ordered", value: { z: 1, a: 2 } });
      })().catch((e) => done({ error: String(e) }));
    });
    assert.deepEqual(keys.payload, ["resourceId", "path", "key", "value", "exists"]);
  });
});
