// Account sign-in in the real app, inside a private D-Bus session with its own gnome-keyring
// (the test runs in keyring_session.sh), against a loopback stand-in of the account service.
// The system browser is an `xdg-open` on PATH that fetches the sign-in address and follows the
// service's redirect to the back end's loopback listener, as a browser would.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeCloud } from "../support/fake_cloud.mjs";
import { closeAll, openApp, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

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
  const fresh = browserHome();
  home = fresh.made;
  const project = join(home.home, "project");
  driver = await startDriver(xvfb.display, fresh.env);
  browser = await startSession(driver, [project], { signIn: true });
  await browser.setTimeout({ script: 60000 });
  await browser.execute((url) => localStorage.setItem("torvanel.api.endpoint", url), cloud.url);
});

after(() => closeAll({ browser, driver, xvfb, home, peers: [cloud] }));

describe("sign-in", () => {
  test("a fresh start shows the sign-in screen; a callback with a forged state is refused without an exchange", async () => {
    await until(() => exists("[data-testid=sign-in-screen]"), "the sign-in screen", 30000);
    cloud.stateOverride = "forged";
    await clickButton("Continue with GitHub");
    await until(async () => (await textOf("[data-testid=sign-in-screen] [role=alert]")).includes("OAuth state verification failed"), "the state error", 30000);
    assert.equal(await textOf("[data-testid=sign-in-screen] [role=alert]"), "OAuth state verification failed. Please try again.");
    assert.equal(exchanges(), 0);
    assert.equal(keyringToken(), "");
  });

  test("Continue with GitHub signs in through the browser: the verifier matches, the token is in the keyring only", async () => {
    cloud.stateOverride = null;
    await clickButton("Continue with GitHub");
    await until(async () => !(await exists("[data-testid=sign-in-screen]")), "the frame after signing in", 30000);
    const state = await pageValue(browser, (t) => t.account.state());
    assert.equal(state.isAuthenticated, true);
    assert.equal(state.user.name, "Octo Dev");
    // The fake answers the exchange only when SHA-256 of the verifier is the challenge it was given.
    assert.equal(exchanges(), 1);
    const token = keyringToken();
    assert.match(token, /^sess_/);
    assert.equal(state.token, token);
    const local = await browser.execute(() => [localStorage.getItem("torvanel_auth_token"), localStorage.getItem("torvanel_token")]);
    assert.deepEqual(local, [null, null]);
  });

  test("the next start is signed in from the keyring; signing out deletes it and brings the screen back", async () => {
    await browser.deleteSession();
    browser = await startSession(driver, [join(home.home, "project")], {
      signIn: true,
    });
    await browser.setTimeout({ script: 60000 });
    await until(() => pageValue(browser, (t) => !t.account.state().isChecking), "the start-up check", 30000);
    assert.equal(await exists("[data-testid=sign-in-screen]"), false);
    assert.equal((await pageValue(browser, (t) => t.account.state())).user?.id, "u-oauth");
    assert.ok(cloud.requests.some((r) => r.path === "/v1/auth/session"));
    await pageValue(browser, (t) => t.account.logout());
    await until(() => exists("[data-testid=sign-in-screen]"), "the sign-in screen after signing out", 20000);
    assert.equal(keyringToken(), "");
  });
});

describe("the Account settings page", () => {
  const TAB = "[data-settings-tab]";
  before(async () => {
    cloud.addKey("tvl_live_e2e", { userId: "u-key", name: "Key Holder" });
    await pageValue(browser, (t) => t.account.skip());
    await until(async () => !(await exists("[data-testid=sign-in-screen]")), "the frame after skipping", 20000);
  });

  test("Ctrl+, then Account & Usage signs in with an API key, shows the profile, and Sign Out signs out", async () => {
    // The frame installs its shortcuts as it mounts, a moment after the sign-in screen goes.
    let pressedAt = 0;
    await until(
      async () => {
        if (await exists(`${TAB} [data-settings-page="account"]`)) return true;
        if (Date.now() - pressedAt > 2000) {
          pressedAt = Date.now();
          await browser.keys(["Control", ","]);
          await browser.keys(["Control"]);
        }
        return false;
      },
      "the settings tab",
      20000,
    );
    await clickOn(`${TAB} [data-settings-page="account"]`);
    await until(() => exists(`${TAB} [data-settings-section="account"]`), "the Account page");
    assert.match(await textOf(`${TAB} [data-settings-section="account"]`), /Account & Cloud/);
    await clickButton("API Key", `${TAB} [data-settings-section="account"]`);
    await clickOn(`${TAB} input[aria-label='Account API key']`);
    await typeText("tvl_live_e2e");
    await browser.keys(["Enter"]);
    await until(() => exists(`${TAB} [data-account-name]`), "the profile", 20000);
    assert.equal(await textOf(`${TAB} [data-account-name]`), "Key Holder");
    assert.equal(keyringToken(), "tvl_live_e2e");
    // The digest starts off, the other consents on.
    const switches = await browser.execute(() =>
      [...document.querySelectorAll("[data-settings-tab] [role=switch]")].map((el) => [el.getAttribute("aria-label"), el.getAttribute("aria-checked")]),
    );
    assert.deepEqual(switches, [
      ["Anonymous Telemetry", "true"],
      ["Crash & Error Reporting", "true"],
      ["Product Updates & Releases", "true"],
      ["Developer AI Digest", "false"],
    ]);
    await clickButton("Sign Out", `${TAB} [data-settings-section="account"]`);
    await until(async () => (await textOf(`${TAB} [data-settings-section="account"]`)).includes("Account & Cloud"), "the signed-out page");
    assert.equal(keyringToken(), "");
  });
});

describe("remote control", () => {
  const runnerCalls = () => cloud.requests.filter((r) => r.path.startsWith("/v1/runners"));
  let dock;
  const answerTo = async (message) => {
    const before = dock.messages.length;
    dock.socket.send(JSON.stringify(message));
    await until(
      () => dock.messages.slice(before).some((m) => m.requestId === message.requestId || (message.type === "ping" && m.type === "pong")),
      `an answer to ${message.type}`,
    );
    return dock.messages.slice(before).filter((m) => m.requestId === message.requestId || m.type === "pong");
  };

  test("signed in with remote control off, nothing of the runner reaches the cloud", async () => {
    assert.deepEqual(await pageValue(browser, (t) => t.account.signInWithKey("tvl_live_e2e")), { success: true });
    // Absence needs a wait: long enough for a registration, a heartbeat and a socket to start.
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(runnerCalls(), []);
    assert.equal(await pageValue(browser, (t) => t.account.runner()), null);
  });

  test("turned on, the desktop registers, connects to the dock and answers what the heartbeat granted", async () => {
    await pageValue(browser, (t) => t.setPreference("remoteControlEnabled", true));
    await until(() => cloud.docks.length > 0 && cloud.docks[0].messages.length > 0, "the dock connection", 20000);
    dock = cloud.docks[0];
    assert.equal(dock.messages[0].type, "runner.hello");
    const register = cloud.requests.find((r) => r.path === "/v1/runners/register");
    assert.equal(register.body.kind, "desktop_headless");
    assert.equal(register.headers.authorization, "Bearer tvl_live_e2e");
    await until(() => pageValue(browser, (t) => t.account.runner()?.enabled === true), "the heartbeat's grant", 20000);
    assert.equal((await answerTo({ type: "ping" }))[0].type, "pong");
    const sessions = await answerTo({
      type: "runner.sessions",
      requestId: "s1",
    });
    assert.equal(sessions[0].type, "runner.sessions.result");
    const outside = await answerTo({
      type: "runner.fs.read",
      requestId: "r1",
      path: "../../../etc/passwd",
    });
    assert.deepEqual(outside[0], {
      type: "runner.error",
      requestId: "r1",
      error: "Access denied: path must stay inside the active workspace",
    });
    const shell = await answerTo({
      type: "runner.terminal.run",
      requestId: "t1",
      command: "pwd",
    });
    assert.equal(shell[0].error, "Shell permission is disabled for this device");
  });

  test("turned off again the socket closes; turned on, signing out closes it too", async () => {
    await pageValue(browser, (t) => t.setPreference("remoteControlEnabled", false));
    await until(() => dock.socket.readyState === 3, "the dock socket closing", 20000);
    assert.equal(await pageValue(browser, (t) => t.account.runner()), null);
    await pageValue(browser, (t) => t.setPreference("remoteControlEnabled", true));
    await until(() => cloud.docks.length > 1 && cloud.docks[1].socket.readyState === 1, "the dock connection again", 20000);
    await pageValue(browser, (t) => t.account.logout());
    await until(() => cloud.docks[1].socket.readyState === 3, "the dock socket closing at sign-out", 20000);
    assert.equal(keyringToken(), "");
  });
});

describe("the sidebar's account button", () => {
  const BUTTON = "[data-chats-sidebar] [data-sidebar-account]";
  const MENU = "[data-account-menu]";

  test("signed in, it shows the initials and first name; a click opens its menu, whose items lead to the pages and sign out", async () => {
    // The settings tab the earlier cases used covers the sidebar: back to the workspace.
    if (await exists("[data-settings-tab]")) await clickOn("[data-settings-tab] .tv-settings-back");
    await until(async () => !(await exists("[data-settings-tab]")), "the settings tab closed", 5000);
    // The sidebar starts folded; the title bar's logo opens it.
    if (!(await exists("[data-chats-sidebar]"))) await clickOn('[aria-label="Expand Primary Sidebar (Ctrl+B)"]');
    await until(() => exists("[data-chats-sidebar]"), "the sidebar", 5000);
    assert.deepEqual(await pageValue(browser, (t) => t.account.signInWithKey("tvl_live_e2e")), { success: true });
    await until(() => exists(`${BUTTON}[data-signed-in]`), "the signed-in account button", 20000);
    assert.equal(await textOf(`${BUTTON} [data-initials]`), "KH");
    assert.equal(await textOf(`${BUTTON} .tv-sidebar-account-name`), "Key");
    for (const [item, section] of [
      ["View other usages", "connected-usage"],
      ["Account & Settings ctrl+,", "account"],
    ]) {
      await clickOn(BUTTON);
      await until(() => exists(MENU), "the account menu", 5000);
      const items = await browser.execute((q) => [...document.querySelectorAll(`${q} [role=menuitem]`)].map((b) => b.textContent), MENU);
      assert.deepEqual(items, ["View other usages", "Account & Settings ctrl+,", "Sign Out"]);
      await clickButton(item, MENU);
      await until(() => exists(`[data-settings-tab] [data-settings-section="${section}"]`), `the ${section} page`, 10000);
      assert.equal(await exists(MENU), false);
      await clickOn("[data-settings-tab] .tv-settings-back");
      await until(async () => !(await exists("[data-settings-tab]")), "the settings tab closed", 5000);
    }
    await clickOn(BUTTON);
    await until(() => exists(MENU), "the account menu", 5000);
    await clickButton("Sign Out", MENU);
    await until(async () => (await textOf(BUTTON)).includes("Sign in to Torvanel"), "the signed-out button", 10000);
    assert.equal((await pageValue(browser, (t) => t.account.state())).isAuthenticated, false);
    assert.equal(keyringToken(), "");
  });
});
