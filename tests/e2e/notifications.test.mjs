// Agent notifications in the real page: a turn that finishes in a chat the user is not looking
// at lands in the bell (and as a toast); the bell lists it, opens its chat, and leads to the
// Notifications settings. With another X window focused, a finished turn is a desktop alert
// on a private session bus's notification server, and the window asks for the user (its
// urgency hint) until it is focused again; acting on the alert opens its chat. Without a
// notification server, Send test logs why nothing appeared.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { spawn } from "node:child_process";

import {
  closeAll,
  openApp,
  pageValue,
  realInput,
  startDriver,
  startFake,
  startNotificationServer,
  startSessionBus,
  startXvfb,
  tempHome,
  until,
  useFakeModel,
  xTool,
} from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake, bus, alerts, other;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const { clickOn } = realInput(() => browser);
const bell = '[data-slot="notifications"]';

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  fake = await startFake();
  bus = await startSessionBus();
  alerts = await startNotificationServer(bus);
  driver = await startDriver(xvfb.display, { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: "1" });
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "full");
});

after(() => closeAll({ browser, driver, peers: [fake, alerts, other, bus], xvfb, home }));

describe("notifications", () => {
  test("a turn finishing in another chat: one bell entry with its answer; the entry opens that chat", async () => {
    assert.equal(await browser.$(bell).getAttribute("aria-label"), "Torvanel notifications");
    // The answer streams for a while, so the user has moved to another chat when it ends.
    await fake.script(MODEL, [{ text: "The build is green again.", pieces: 30, delayMs: 100 }]);
    const busy = await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.switchSession(id);
      return id;
    });
    const box = `[data-chat-column="${busy}"] [data-composer-input]`;
    await until(() => exists(box), "the chat's composer", 20000);
    await clickOn(box);
    await browser.keys("fix the build".split(""));
    await browser.keys(["Enter"]);
    await until(async () => ["thinking", "streaming"].includes(await inPage((t, id) => t.chat.store.getState().sessionAgentMeta[id]?.status, busy)), "the turn to start", 20000);
    const other = await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.switchSession(id);
      return id;
    });
    await until(async () => (await browser.$(bell).getAttribute("aria-label")) === "Torvanel notifications, 1 unread", "the unread entry", 45000);
    assert.equal(await inPage((t) => t.chat.store.getState().activeSessionId), other);

    await clickOn(bell);
    await until(() => exists("[data-bell-popover] [data-notice]"), "the bell's list", 10000);
    const entry = await textOf("[data-bell-popover] [data-notice]");
    assert.ok(entry.startsWith("Torv finished"), entry);
    assert.ok(entry.includes("The build is green again."), entry);
    await clickOn("[data-bell-popover] [data-notice]");
    await until(async () => (await inPage((t) => t.chat.store.getState().activeSessionId)) === busy, "the finished chat to open", 10000);
    await until(async () => (await browser.$(bell).getAttribute("aria-label")) === "Torvanel notifications", "the entry read", 10000);
  });

  test("Notification settings in the bell opens the Notifications page", async () => {
    await clickOn(bell);
    await until(() => exists('[data-bell-popover] [aria-label="Notification settings"]'), "the settings button", 10000);
    await clickOn('[data-bell-popover] [aria-label="Notification settings"]');
    const title = () => browser.execute(() => document.querySelector("[data-settings-window] .settings-page-title")?.textContent ?? null);
    await until(async () => (await title()) === "Notifications", "the settings window at Notifications", 10000);
  });
});

// The app's top-level X window, and whether it carries the urgency hint (WM_HINTS).
async function appWindow() {
  const ids = (await xTool(xvfb.display, "xdotool", ["search", "--onlyvisible", "--classname", "torvanel"])).split("\n").filter(Boolean);
  assert.ok(ids.length > 0, "no torvanel window");
  return ids[0];
}
const urgent = async (id) => /urgen/i.test(await xTool(xvfb.display, "xprop", ["-id", id, "WM_HINTS"]));

// Another X client's window, to take the keyboard focus from the app.
async function otherWindow() {
  const child = spawn("xmessage", ["-geometry", "+900+900", "elsewhere"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: "ignore" });
  other = { stop: () => child.kill("SIGTERM") };
  const id = await until(async () => {
    const out = await xTool(xvfb.display, "xdotool", ["search", "--onlyvisible", "--name", "^xmessage$"]).catch(() => "");
    return out.split("\n").filter(Boolean)[0];
  }, "the other window", 10000);
  return id;
}
const focusWindow = (id) => xTool(xvfb.display, "xdotool", ["windowfocus", "--sync", id]);

describe("desktop alerts", () => {
  test("unfocused, a finished turn is one alert naming its chat, and the window asks for the user until it is focused", async () => {
    await inPage((t) => t.setPreference("agentAttentionFlash", true));
    // Back from the settings the test before opened.
    if (await exists("[data-settings-window] .tv-settings-back")) await clickOn("[data-settings-window] .tv-settings-back");
    const app = await appWindow();
    const elsewhere = await otherWindow();
    await focusWindow(app);
    const chat = await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.switchSession(id);
      s.renameSession(id, "Release notes");
      return id;
    });
    const box = `[data-chat-column="${chat}"] [data-composer-input]`;
    await until(() => exists(box), "the chat's composer", 20000);
    await fake.script(MODEL, [{ text: "The notes are written.", pieces: 60, delayMs: 100 }]);
    const before = alerts.notifications().length;
    await clickOn(box);
    await browser.keys("write the notes".split(""));
    await browser.keys(["Enter"]);
    await until(async () => ["thinking", "streaming"].includes(await inPage((t, id) => t.chat.store.getState().sessionAgentMeta[id]?.status, chat)), "the turn to start", 20000);
    await focusWindow(elsewhere);
    const [alert] = await until(async () => {
      const fresh = alerts.notifications().slice(before);
      return fresh.length > 0 && fresh;
    }, "the desktop alert", 45000);
    const title = await inPage((t, id) => t.chat.store.getState().sessions.find((s) => s.id === id)?.title, chat);
    assert.equal(alert.summary, "Torv finished");
    assert.ok(alert.body.includes(title), `${alert.body} names ${title}`);
    assert.ok(alert.body.includes("The notes are written."), alert.body);
    await until(() => urgent(app), "the urgency hint", 10000);
    // One alert for the turn.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(alerts.notifications().length - before, 1);

    await focusWindow(app);
    await until(async () => !(await urgent(app)), "the urgency hint cleared", 10000);

    // Focused again, with another chat in view: the next finished turn is a toast, not an alert.
    await fake.script(MODEL, [{ text: "Also the changelog.", pieces: 50, delayMs: 100 }]);
    assert.equal(await inPage((t) => t.chat.runtime.sendMessage("and the changelog")), true);
    await until(async () => ["thinking", "streaming"].includes(await inPage((t, id) => t.chat.store.getState().sessionAgentMeta[id]?.status, chat)), "the second turn", 20000);
    await inPage((t) => {
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    });
    await until(
      () => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].some((n) => n.textContent.includes("Also the changelog."))),
      "the toast",
      30000,
    );
    assert.equal(alerts.notifications().length - before, 1);

    // The user is in another chat when acting on the alert: it opens the finished chat.
    assert.equal(await browser.$(bell).getAttribute("aria-label"), "Torvanel notifications, 1 unread");
    alerts.invoke(alert.id, "default");
    await until(async () => (await inPage((t) => t.chat.store.getState().activeSessionId)) === chat, "the alert's chat to open", 10000);
    await until(async () => (await browser.$(bell).getAttribute("aria-label")) === "Torvanel notifications", "the entry read", 10000);
  });

  test("without a notification server, Send test says why nothing appeared", async () => {
    alerts.stop();
    await alerts.stopped();
    await browser.execute(() => {
      window.__warned = [];
      const warn = console.warn;
      console.warn = (...args) => {
        window.__warned.push(args.map(String).join(" "));
        warn.apply(console, args);
      };
    });
    await clickOn(bell);
    await until(() => exists('[data-bell-popover] [aria-label="Notification settings"]'), "the settings button", 10000);
    await clickOn('[data-bell-popover] [aria-label="Notification settings"]');
    const send = '[data-settings-window] [data-settings-row="notification-permission"] button';
    await until(async () => (await textOf(send)) === "Send test", "Send test", 10000);
    await clickOn(send);
    await until(
      () => browser.execute(() => window.__warned.some((w) => w.startsWith("[torvanel] os notification failed:"))),
      "the failure logged",
      15000,
    );
    await until(async () => (await textOf(send)) === "Send test", "the button ready again", 10000);
    // The page says it too, in words a user reads.
    const said = await textOf('[data-settings-window] [data-settings-row="notification-permission"] [data-alert-failed]');
    assert.match(said, /The test alert did not appear: .+\. The bell and in-app toasts still tell you about your agents\./);
    assert.doesNotMatch(said, /D-Bus|org\.freedesktop/);
  });
});
