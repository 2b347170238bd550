// First-run setup in the real app on a fresh home, inside a private D-Bus session with its own
// gnome-keyring (the test runs in keyring_session.sh), against a loopback stand-in of the
// account service.
// The system browser is an `xdg-open` on PATH that fetches the sign-in address and follows the
// service's redirect to the back end's loopback listener, as a browser would.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeCloud } from "../support/fake_cloud.mjs";
import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, cloud;

const { clickOn, typeText } = realInput(() => browser);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const exchanges = () => cloud.requests.filter((r) => r.path === "/v1/auth/native/exchange").length;

async function clickButton(label, scope = "[data-testid=sign-in-screen]") {
  const found = await browser.execute(
    (text, q) => {
      const hit = [...document.querySelectorAll(`${q} button`)].find((b) => b.textContent.trim() === text);
      hit?.setAttribute("data-test-target", "");
      return !!hit;
    },
    label,
    scope,
  );
  assert.ok(found, `a "${label}" button`);
  await clickOn("button[data-test-target]");
  await browser.execute(() => document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target")));
}

function keyringToken() {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "Torvanel", "account", "torvanel_auth_token"], { encoding: "utf8" });
  } catch {
    return "";
  }
}

// A home with a project folder and an `xdg-open` on the app's PATH that plays the browser.
function browserHome() {
  const made = tempHome();
  const bin = join(made.home, "bin");
  mkdirSync(join(made.home, "project"));
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nexec curl -sS -L --max-time 30 -o /dev/null "$1" >>"${join(made.home, "xdg-open.log")}" 2>&1\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { made, env: { ...made.env, PATH: `${bin}:${process.env.PATH}` } };
}

before(async () => {
  cloud = await startFakeCloud();
  xvfb = await startXvfb();
});

after(() => closeAll({ browser, driver, xvfb, home, peers: [cloud] }));

describe("first-run setup", () => {
  let setupHome, setupDriver;
  const step = () => browser.execute(() => document.querySelector("[data-setup-wizard]")?.getAttribute("data-setup-step") ?? null);

  before(async () => {
    await browser?.deleteSession().catch(() => {});
    const fresh = browserHome();
    setupHome = fresh.made;
    // A fresh home: setup not done yet.
    writeFileSync(join(setupHome.home, ".local/share/app.torvanel/torvanel-settings.json"), JSON.stringify({ atmosphereIntensity: "off" }));
    setupDriver = await startDriver(xvfb.display, fresh.env);
    browser = await openApp(setupDriver, join(setupHome.home, "project"));
    await browser.execute((url) => localStorage.setItem("torvanel.api.endpoint", url), cloud.url);
  });
  after(async () => {
    await browser?.deleteSession().catch(() => {});
    browser = null;
    setupDriver?.stop();
    setupHome?.remove();
  });

  test("the welcome tab holds the setup past the account step after Skip for now; a browser sign-in chosen from it moves it on; Backspace in the field edits; unsigned, the summary says so", async () => {
    // The session skipped the sign-in screen ("Skip for now"): the setup does not ask again.
    await until(async () => (await step()) === "environment", "the setup's environment step", 30000);
    await clickButton("Account", "[data-setup-wizard] .tv-setup-steps");
    await until(async () => (await step()) === "auth", "the account step, chosen", 10000);
    assert.equal(await pageValue(browser, (t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "welcome").length), 1);
    await clickButton("Continue with GitHub", "[data-setup-wizard]");
    await until(async () => (await step()) === "environment", "the environment step after the browser sign-in", 30000);
    assert.match(keyringToken(), /^sess_/);

    await pageValue(browser, (t) => t.account.logout());
    await browser.keys(["Enter"]);
    await until(async () => (await step()) === "workspace", "the workspace step");
    const field = "[data-setup-wizard] input[aria-label='Default Projects Directory']";
    await clickOn(field);
    await browser.keys(["End", "Backspace"]);
    assert.equal(await browser.execute((q) => document.querySelector(q).value, field), "~/Project");
    assert.equal(await step(), "workspace");
    const infoRows = await browser.execute(() =>
      [...document.querySelectorAll("[data-setup-wizard] [data-setup-info]")].map((r) => [r.querySelector("strong")?.textContent, r.querySelector(".tv-setup-mark")?.textContent]),
    );
    assert.deepEqual(infoRows, [
      ["Explorer Context Menu", "Registered"],
      ["Command Line CLI", "Enabled"],
    ]);
    await clickOn("[data-setup-wizard] h2");
    await browser.keys(["Enter"]);
    await until(async () => (await step()) === "editor", "the editor step");
    // Every theme card names a theme that paints the window at once and is marked as chosen.
    const background = () => browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--background").trim());
    for (const [name, ground] of [
      ["Tokyo Night", "#1a1b26"],
      ["Kanagawa Wave", "#1f1f28"],
      ["Catppuccin Mocha", "#1e1e2e"],
      ["Obsidian Signature", "#0d0e14"],
    ]) {
      await browser.execute((n) => {
        document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target"));
        [...document.querySelectorAll(".tv-setup-cards button")].find((b) => b.querySelector("strong")?.textContent === n)?.setAttribute("data-test-target", "");
      }, name);
      await clickOn("button[data-test-target]");
      await until(async () => (await background()) === ground, `${name} painted`, 5000).catch(async (e) => assert.fail(`${e.message}: ${await background()}`));
      assert.equal(await browser.execute(() => document.querySelector("button[data-test-target]").getAttribute("aria-pressed")), "true", `${name} marked`);
    }
    await clickOn("[data-setup-wizard] h2");
    await browser.keys(["Enter"]);
    await until(async () => (await step()) === "ready", "the launch step");
    assert.equal(await textOf("[data-summary=Account]"), "Not signed in");
    assert.equal(await textOf("[data-summary='Workspace Root']"), "~/Project");
  });

  test("Escape completes setup: Quick Start shows, and the next start opens no setup", async () => {
    await browser.keys(["Escape"]);
    await until(() => exists("[data-welcome]"), "Quick Start after Escape");
    await until(() => pageValue(browser, (t) => t.preferences().onboardingComplete === true), "onboardingComplete");
    await browser.deleteSession();
    browser = await openApp(setupDriver, join(setupHome.home, "project"));
    await until(() => pageValue(browser, (t) => t.preferences().hydrated === true), "the settings");
    assert.equal(await exists("[data-setup-wizard]"), false);
  });
});
