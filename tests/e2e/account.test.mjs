// Account sign-in in the real app, inside a private D-Bus session with its own gnome-keyring
// (the test runs in keyring_session.sh), against a loopback stand-in of the account service.
// The system browser is an `xdg-open` on PATH that fetches the sign-in address and follows the
// service's redirect to the back end's loopback listener, as a browser would.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeCloud } from "../support/fake_cloud.mjs";
import { closeAll, pageValue, realInput, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, cloud, site, fake;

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

// Ctrl+, opens the settings tab (or it is open already), then the page list's entry is pressed.
// The frame installs its shortcuts as it mounts, a moment after the sign-in screen goes.
async function openSettingsPage(page) {
  const entry = `[data-settings-tab] [data-settings-page="${page}"]`;
  let pressedAt = 0;
  await until(
    async () => {
      if (await exists(entry)) return true;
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
  await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), entry);
  await clickOn(entry);
}

function keyringToken() {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "Torvanel", "account", "torvanel_auth_token"], { encoding: "utf8" });
  } catch {
    return "";
  }
}

// A home with a project folder and an `xdg-open` on the app's PATH that plays the browser. The
// project holds a link to a file of the home outside it.
function browserHome() {
  const made = tempHome();
  const bin = join(made.home, "bin");
  mkdirSync(join(made.home, "project"));
  writeFileSync(join(made.home, "secret.txt"), "not for the cloud\n");
  writeFileSync(join(made.home, "project", "notes.txt"), "project notes\n");
  symlinkSync(join(made.home, "secret.txt"), join(made.home, "project", "secret-link.txt"));
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nexec curl -sS -L --max-time 30 -o /dev/null "$1" >>"${join(made.home, "xdg-open.log")}" 2>&1\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { made, env: { ...made.env, PATH: `${bin}:${process.env.PATH}` } };
}

// A page on loopback for the automated browser to load; it records what was asked of it.
function serveSite() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>remote</title><h1>Driven from the cloud</h1>");
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => server.close() })),
  );
}

before(async () => {
  cloud = await startFakeCloud();
  site = await serveSite();
  fake = await startFake();
  xvfb = await startXvfb();
  const fresh = browserHome();
  home = fresh.made;
  const project = join(home.home, "project");
  // The app's own folder is the project: the workspace the cloud's requests must stay in.
  driver = await startDriver(xvfb.display, fresh.env, { cwd: project });
  browser = await startSession(driver, [project], { signIn: true });
  await browser.setTimeout({ script: 60000 });
  await browser.execute((url) => localStorage.setItem("torvanel.api.endpoint", url), cloud.url);
});

after(() => closeAll({ browser, driver, xvfb, home, peers: [cloud, site, fake] }));

describe("sign-in", () => {
  test("a fresh start shows the sign-in screen; a callback with a forged state is refused without an exchange", async () => {
    await until(() => exists("[data-testid=sign-in-screen]"), "the sign-in screen", 30000);
    cloud.stateOverride = "forged";
    await clickButton("Continue with GitHub");
    const start = await until(() => cloud.requests.find((r) => r.path === "/v1/auth/native/start"), "the browser's start of the sign-in", 30000);
    // The back end's listener answers a forged callback with an error page and goes on waiting:
    // the page hears nothing of it.
    const forged = new URL(start.query.redirect_uri);
    forged.search = "?code=c&state=forged";
    const answer = await fetch(forged);
    assert.equal(answer.status, 400);
    assert.match(await answer.text(), /This is not the sign-in Torvanel is waiting for/);
    assert.equal(exchanges(), 0);
    assert.equal(keyringToken(), "");
    assert.equal(await exists("[data-testid=sign-in-waiting]"), true);
    // The user gives up on it as on any flow that never came back.
    await clickButton("Cancel");
    await until(async () => !(await exists("[data-testid=sign-in-waiting]")), "the sign-in choices again", 10000);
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
    // The page installs its test handle as its entry script runs, a moment after the session.
    await until(() => pageValue(browser, (t) => !t.account.state().isChecking).catch(() => false), "the start-up check", 30000);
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
    await openSettingsPage("account");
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
  const answerTo = async (message, timeoutMs = 10000) => {
    const before = dock.messages.length;
    dock.socket.send(JSON.stringify(message));
    await until(
      () => dock.messages.slice(before).some((m) => m.requestId === message.requestId || (message.type === "ping" && m.type === "pong")),
      `an answer to ${message.type}`,
      timeoutMs,
    );
    return dock.messages.slice(before).filter((m) => m.requestId === message.requestId || m.type === "pong");
  };

  test("signed in with remote control off, the desktop registers with the account but takes no requests", async () => {
    const before = runnerCalls().length;
    assert.deepEqual(await pageValue(browser, (t) => t.account.signInWithKey("tvl_live_e2e")), { success: true });
    // The desktop is registered (or its stored registration checked against the account's list).
    const since = () => runnerCalls().slice(before);
    await until(() => since().length > 0, "the registration", 10000);
    // Absence needs a wait: long enough for a heartbeat and a socket to start.
    await new Promise((r) => setTimeout(r, 3000));
    for (const call of since()) {
      assert.ok(["/v1/runners/register", "/v1/runners"].includes(call.path), call.path);
      assert.equal(call.headers.authorization, "Bearer tvl_live_e2e");
    }
    assert.equal(cloud.docks.length, 0);
    assert.equal(await pageValue(browser, (t) => t.account.runner()), null);
  });

  test("turned on, the desktop registers, connects to the dock and answers what the heartbeat granted", async () => {
    // Grants changed at the cloud arrive with the next heartbeat: a short period lets the
    // shell case below wait for one.
    await pageValue(browser, (t) => void (t.account.relaySeams.heartbeatMs = 500));
    await pageValue(browser, (t) => t.setPreference("remoteControlEnabled", true));
    await until(() => cloud.docks.length > 0 && cloud.docks[0].messages.length > 0, "the dock connection", 20000);
    dock = cloud.docks[0];
    assert.equal(dock.messages[0].type, "runner.hello");
    const register = cloud.requests.findLast((r) => r.path === "/v1/runners/register");
    assert.equal(register.body.kind, "desktop_headless");
    // Registered at the account's first sign-in (the browser's session), kept since.
    assert.match(register.headers.authorization, /^Bearer (sess_|tvl_live_e2e)/);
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

  test("a chat's saved messages, a steer and the automated browser are answered through the dock", async () => {
    const id = await pageValue(browser, async (t) => {
      const store = t.chat.store;
      await store.getState().hydrateSessions();
      const made = store.getState().newSession();
      const lines = [1, 2, 3].map((i) => ({ id: `m${i}`, role: i === 2 ? "assistant" : "user", parts: [{ type: "text", text: `line ${i}` }] }));
      store.getState().persistMessages(made, lines);
      await store.getState().flushPersist(made);
      return made;
    });
    const [messages] = await answerTo({ type: "runner.session.messages", requestId: "m1", sessionId: id });
    assert.equal(messages.type, "runner.session.messages.result");
    assert.deepEqual(
      messages.messages.map((m) => [m.id, m.parts[0].text]),
      [
        ["m1", "line 1"],
        ["m2", "line 2"],
        ["m3", "line 3"],
      ],
    );
    assert.equal((await answerTo({ type: "runner.session.messages", requestId: "m2", sessionId: "../../etc" }))[0].error, "Invalid sessionId");
    // No turn runs in that chat: the back end's running turns answer that the turn has ended.
    const [steer] = await answerTo({ type: "runner.steer", requestId: "st1", sessionId: id, prompt: "look left" });
    assert.deepEqual(steer, { type: "runner.steer.accepted", requestId: "st1", sessionId: id, result: { status: "turn-ended" } });
    assert.equal((await answerTo({ type: "runner.browser.navigate", requestId: "b0", url: "file:///etc/passwd" }))[0].error, "A valid http(s) URL is required");
    // The heartbeat granted writing, which lets the cloud drive the browser.
    const [nav] = await answerTo({ type: "runner.browser.navigate", requestId: "b1", url: `${site.url}/remote` }, 90000);
    assert.equal(nav.type, "runner.browser.snapshot.result", JSON.stringify(nav).slice(0, 300));
    assert.equal(nav.url, `${site.url}/remote`);
    assert.match(nav.screenshot, /^data:image\/png;base64,/);
    assert.ok(site.seen.includes("/remote"));
    const [snap] = await answerTo({ type: "runner.browser.snapshot", requestId: "b2", fullPage: true }, 60000);
    assert.match(snap.screenshot, /^data:image\/png;base64,/);
    assert.equal(typeof snap.status, "object");
  });

  // Every message the dock got for `requestId` once one of type `last` came.
  const runToEnd = async (message, last, timeoutMs = 60000) => {
    const before = dock.messages.length;
    dock.socket.send(JSON.stringify(message));
    const mine = () => dock.messages.slice(before).filter((m) => m.requestId === message.requestId);
    await until(() => mine().some((m) => m.type === last || m.type === "runner.error"), `the end of ${message.type}`, timeoutMs);
    return mine();
  };
  const deltas = (answers) =>
    answers
      .filter((m) => m.type === "runner.event" && m.event?.type === "text-delta")
      .map((m) => m.event.delta)
      .join("");

  test("a prompt from the cloud runs on this window's model: accepted, its events in order, then its result", async () => {
    await useFakeModel(browser, fake.url, MODEL, "ask");
    await fake.script(MODEL, [{ text: "Answered from afar.", pieces: 3 }]);
    const answers = await runToEnd({ type: "runner.prompt", requestId: "p1", sessionId: "remote-1", prompt: "remote question" }, "runner.prompt.result");
    const types = answers.map((m) => m.type);
    assert.equal(types[0], "runner.prompt.accepted", JSON.stringify(answers).slice(0, 400));
    assert.deepEqual(answers.at(-1), { type: "runner.prompt.result", requestId: "p1", sessionId: "remote-1", status: 200 });
    assert.ok(types.slice(1, -1).length > 0 && types.slice(1, -1).every((t) => t === "runner.event"), types.join());
    assert.equal(deltas(answers), "Answered from afar.");
    const events = answers.slice(1, -1).map((m) => m.event.type);
    assert.ok(events.indexOf("text-delta") < events.lastIndexOf("finish"), events.join());
    const asked = (await fake.requests()).filter((r) => r.method === "POST").map((r) => r.body);
    assert.ok(asked.some((b) => b.includes("remote question")), "the prompt at the provider");
  });

  test("a prompt whose turn fails ends with a result carrying the error, never a bare runner error", async () => {
    await fake.script(MODEL, [{ status: 401 }]);
    const answers = await runToEnd({ type: "runner.prompt", requestId: "p2", sessionId: "remote-2", prompt: "this one fails" }, "runner.prompt.result");
    const types = answers.map((m) => m.type);
    assert.equal(types[0], "runner.prompt.accepted", JSON.stringify(answers).slice(0, 400));
    assert.equal(types.includes("runner.error"), false, types.join());
    const result = answers.at(-1);
    assert.equal(result.type, "runner.prompt.result");
    // The provider answered 401: the turn's own words for it, not a generic failure.
    assert.equal(result.status, 500);
    assert.match(result.error, /Authentication failed/);
  });

  test("with the shell granted, a link out of the workspace is still refused and an outside cwd runs in the workspace", async () => {
    cloud.grant.allowShell = true;
    try {
      await until(() => pageValue(browser, (t) => t.account.runner()?.permissions.allowShell === true), "the shell granted by a heartbeat", 20000);
      const project = realpathSync(join(home.home, "project"));
      const [inside] = await answerTo({ type: "runner.fs.read", requestId: "l0", path: "notes.txt" });
      assert.equal(inside.type, "runner.fs.read.result", JSON.stringify(inside));
      assert.match(JSON.stringify(inside.data), /project notes/);
      // The link resolves outside; the same file through its own path is outside too.
      for (const [id, path] of [
        ["l1", "secret-link.txt"],
        ["l2", join(project, "secret-link.txt")],
        ["l3", join(home.home, "secret.txt")],
      ]) {
        const [refused] = await answerTo({ type: "runner.fs.read", requestId: id, path });
        assert.deepEqual(refused, { type: "runner.error", requestId: id, error: "Access denied: path must stay inside the active workspace" });
      }
      const [out] = await answerTo({ type: "runner.terminal.run", requestId: "t2", command: "pwd", cwd: tmpdir() }, 30000);
      assert.equal(out.type, "runner.terminal.output", JSON.stringify(out));
      assert.equal(out.stdout.trim(), project);
      assert.equal(out.exitCode, 0);
    } finally {
      cloud.grant.allowShell = false;
      await pageValue(browser, (t) => void (t.account.relaySeams.heartbeatMs = 30000));
    }
  });

  test("a peer-to-peer offer gets no answer: this desktop answers over the dock's socket only", async () => {
    const before = dock.messages.length;
    dock.socket.send(JSON.stringify({ type: "p2p.offer", requestId: "o1", peerId: "peer", sdp: "v=0\r\n" }));
    // The socket keeps its order: once the ping after it is answered, the offer was handled.
    assert.equal((await answerTo({ type: "ping" }))[0].type, "pong");
    assert.deepEqual(
      dock.messages.slice(before).filter((m) => m.type !== "pong"),
      [],
    );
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

describe("synced account devices", () => {
  const TAB = "[data-settings-tab]";
  const PAGE = `${TAB} [data-settings-section="devices"]`;
  const row = (id) => `${PAGE} [data-settings-row="device-${id}"]`;
  // The page list and the page scroll: what is pressed is brought into view first.
  const press = async (sel) => {
    await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), sel);
    await clickOn(sel);
  };

  test("the Devices page lists the account's devices; renaming, Shell and revoking reach the cloud, and a revoked desktop registers again", async () => {
    cloud.runners.set("sandbox-1", {
      runnerId: "sandbox-1",
      name: "Sandbox",
      deviceCategory: "Cloud Devices",
      cloudAgentType: "Torvanel Cloud Agent",
      os: "linux",
      token: "unused",
      status: "online",
      enabled: true,
      permissionsSet: {},
    });
    assert.deepEqual(await pageValue(browser, (t) => t.account.signInWithKey("tvl_live_e2e")), { success: true });
    const desktopId = await until(() => pageValue(browser, (t) => t.account.runner()?.runnerId), "the desktop's runner", 20000);
    await openSettingsPage("devices");
    await until(() => exists(row("sandbox-1")), "the synced devices", 20000);
    assert.match(await textOf(`${PAGE} [data-settings-row="manage-devices"]`), /Account sync active1 Local Devices · 1 Cloud Devices/);
    assert.match(await textOf(row("sandbox-1")), /Cloud Devices · Torvanel Cloud Agent · linux · online/);

    await press(`${row(desktopId)} button.tv-device-name`);
    await until(() => exists(`${row(desktopId)} input`), "the name editor");
    await browser.execute((q) => document.querySelector(q).select(), `${row(desktopId)} input`);
    await typeText("Work box");
    await browser.keys(["Enter"]);
    await until(async () => (await textOf(`${row(desktopId)} button.tv-device-name`)) === "Work box", "the renamed row");
    assert.equal(cloud.runners.get(desktopId).name, "Work box");

    const shell = `${row(desktopId)} label:nth-child(2) button[role=checkbox]`;
    await press(shell);
    await until(async () => (await browser.execute((q) => document.querySelector(q)?.getAttribute("aria-checked"), shell)) === "true", "Shell ticked");
    assert.equal(cloud.runners.get(desktopId).permissionsSet.allowShell, true);

    await press(`${PAGE} [aria-label="Revoke Sandbox"]`);
    await until(async () => !(await exists(row("sandbox-1"))), "the revoked row gone");
    assert.equal(cloud.runners.has("sandbox-1"), false);

    // Revoking this desktop closes its dock; the desktop registers afresh and Refresh shows it.
    const docksBefore = cloud.docks.length;
    await press(`${PAGE} [aria-label="Revoke Work box"]`);
    await until(async () => !(await exists(row(desktopId))), "this desktop's row gone");
    await until(() => cloud.docks.length > docksBefore && cloud.docks.at(-1).runnerId !== desktopId, "a dock on the fresh identity", 20000);
    const freshId = cloud.docks.at(-1).runnerId;
    // However often and under whichever account this desktop registered, it said it was the
    // same device each time.
    const registrations = cloud.requests.filter((r) => r.path === "/v1/runners/register");
    assert.ok(registrations.length >= 2, "the first registration and the one after the revoke");
    assert.deepEqual([...new Set(registrations.map((r) => r.body.fingerprint))], [registrations[0].body.fingerprint]);
    assert.match(registrations[0].body.fingerprint, /^[0-9a-f]{32}$/);
    await press(`${PAGE} [data-settings-row="manage-devices"]`);
    await until(() => exists(row(freshId)), "the fresh identity listed", 10000);

    await press(`${TAB} .tv-settings-back`);
    await until(async () => !(await exists(TAB)), "the settings tab closed", 5000);
    await pageValue(browser, (t) => t.account.logout());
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
    if (!(await exists("[data-chats-sidebar]"))) await clickOn('[aria-label="Expand Primary Sidebar"]');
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
