// Chat sessions against the real back end and its SQLite file, with the sqlite3 program as the
// witness: chats in two spaces with a rename and an archive across a restart, a first load
// that fails while the file is held, two windows each adding a chat, and the chat tab's list
// with its New chat and Archive buttons.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { inPage as harnessInPage, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, dbFile;

const inPage = (body, ...args) => harnessInPage(browser, body, ...args);

async function waitForHandle() {
  await until(async () => (await browser.getTitle()) === "Torvanel", "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the chat test handle");
}

async function startApp() {
  browser = await startSession(driver, [project]);
  await waitForHandle();
}

async function stopApp() {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
}

// While the file is held, the load waits out the busy timeout of every session command queued
// before it (those the window sends at start as well), which can pass the 30 s WebDriver gives
// one script on a loaded machine: it is started in the page and waited for from here.
async function hydrate() {
  await inPage((t) => {
    window.__sessionsLoaded = false;
    void t.chat.store
      .getState()
      .hydrateSessions()
      .catch(() => {})
      .then(() => {
        window.__sessionsLoaded = true;
      });
  });
  await until(async () => (await inPage(() => window.__sessionsLoaded)).ok === true, "the session load", 90000);
  return inPage((t) => t.chat.state());
}

function stored() {
  const out = execFileSync("sqlite3", ["-json", dbFile, "SELECT id, title, space_id AS spaceId, data FROM session ORDER BY position"], {
    encoding: "utf8",
  });
  return out.trim() ? JSON.parse(out) : [];
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  dbFile = join(home.env.XDG_DATA_HOME, "app.torvanel", "torvanel-sessions.db");
  driver = await startDriver(xvfb.display, home.env);
});

after(async () => {
  await stopApp();
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("chat sessions in the session database", () => {
  let first, second, archived;

  test("chats in two spaces, a rename and an archive survive a restart", async () => {
    await startApp();
    assert.equal((await hydrate()).ok.hydrated, true);
    const made = await inPage(async (t) => {
      const s = () => t.chat.store.getState();
      const a = s().newSession("space-a");
      s().persistMessages(a, [{ id: "m1", role: "user", parts: [{ type: "text", text: "please add a dark mode toggle" }] }]);
      const b = s().newSession("space-b");
      s().persistMessages(b, [{ id: "m3", role: "user", parts: [{ type: "text", text: "sketch the schema" }] }]);
      s().renameSession(b, "Renamed chat");
      // a chat with messages is not reused by the next new chat of its space
      const c = s().newSession("space-b");
      s().persistMessages(c, [{ id: "m2", role: "user", parts: [{ type: "text", text: "write the release notes" }] }]);
      s().archiveSession(c, true);
      await s().flushPersist();
      await s().sessionsIdle();
      return [a, b, c];
    });
    [first, second, archived] = made.ok;
    const rows = stored();
    const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
    assert.equal(byId[first]?.title, "Add a dark mode toggle");
    assert.equal(byId[first]?.spaceId, "space-a");
    assert.equal(byId[second]?.title, "Renamed chat");
    assert.deepEqual(JSON.parse(byId[archived]?.data ?? "{}").archived, true);

    await stopApp();
    await startApp();
    const after = (await hydrate()).ok;
    const sessions = Object.fromEntries(after.sessions.map((s) => [s.id, s]));
    assert.equal(sessions[first]?.title, "Add a dark mode toggle");
    assert.equal(sessions[second]?.title, "Renamed chat");
    assert.equal(sessions[archived]?.archived, true);
    assert.equal(sessions[archived]?.spaceId, "space-b");
  });

  test("a first load that fails while the file is held leaves every stored chat in place", async () => {
    await stopApp();
    const before = stored().map((r) => r.id);
    assert.ok(before.includes(first) && before.includes(second) && before.includes(archived));
    const holder = spawn("sqlite3", [dbFile], { stdio: ["pipe", "pipe", "inherit"] });
    // The busy timeout makes the holder wait out a lock an app still quitting may hold, so
    // "held" is printed only once the lock is really taken.
    holder.stdin.write(".timeout 30000\nPRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT 'held';\n");
    await new Promise((resolve) => holder.stdout.once("data", resolve));
    try {
      await startApp();
      const state = (await hydrate()).ok;
      assert.equal(state.unavailable, true);
      const offline = await inPage(async (t) => {
        const id = t.chat.store.getState().newSession("space-c");
        t.chat.store.getState().renameSession(id, "Made while held");
        return id;
      });
      // the page runs on for a while, still without a list save
      await new Promise((r) => setTimeout(r, 3000));
      holder.stdin.end("COMMIT;\n.quit\n");
      await new Promise((resolve) => holder.on("exit", resolve));
      await until(async () => (await inPage(async (t) => t.chat.state().unavailable)).ok === false, "the retried load", 60000);
      await inPage(async (t) => t.chat.store.getState().sessionsIdle());
      const ids = stored().map((r) => r.id);
      for (const id of before) assert.ok(ids.includes(id), `${id} is still stored`);
      assert.ok(ids.includes(offline.ok), "the chat made while the file was held is stored");
    } finally {
      holder.kill();
    }
  });

  test("two windows each adding a chat leave both in the database", async () => {
    const main = await browser.getWindowHandle();
    const one = await inPage(async (t) => {
      const id = t.chat.store.getState().newSession("space-d");
      await t.chat.store.getState().sessionsIdle();
      await t.native.sessionLoadAll(); // the window is settled
      await window.__TORVANEL_INTERNALS__.invoke("open_new_window", {});
      return id;
    });
    const other = await until(async () => (await browser.getWindowHandles()).find((h) => h !== main), "a second window");
    await browser.switchToWindow(other);
    await waitForHandle();
    await hydrate();
    const two = await inPage(async (t) => {
      const id = t.chat.store.getState().newSession("space-e");
      await t.chat.store.getState().sessionsIdle();
      return id;
    });
    await browser.switchToWindow(main);
    // the first window saves again after the second one's chat was stored
    await inPage(async (t, id) => {
      t.chat.store.getState().renameSession(id, "First window again");
      await t.chat.store.getState().sessionsIdle();
    }, one.ok);
    const ids = stored().map((r) => r.id);
    assert.ok(ids.includes(one.ok), "the first window's chat");
    assert.ok(ids.includes(two.ok), "the second window's chat");
  });

  test("two instances on one home: New chat in each is its own chat, each message stays in its chat, and a first save under a taken id is refused", async () => {
    const driver2 = await startDriver(xvfb.display, home.env);
    let other;
    try {
      other = await startSession(driver2, [project]);
      await until(async () => (await other.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the second instance's chat handle");
      const inOther = (body, ...args) => harnessInPage(other, body, ...args);
      const say = async (t, sid, mid, words) => {
        const s = t.chat.store.getState();
        const messages = [{ id: mid, role: "user", parts: [{ type: "text", text: words }] }];
        s.seedMessages(sid, messages);
        s.persistMessages(sid, messages);
        await s.flushPersist();
        await s.sessionsIdle();
      };
      // The first instance's New chat is still empty when the second one opens its own.
      const one = (await inPage(async (t) => {
        const id = t.chat.store.getState().newSession("space-g");
        await t.chat.store.getState().sessionsIdle();
        return id;
      })).ok;
      await until(async () => (await inOther((t) => t.chat.store.getState().sessionsHydrated)).ok === true, "the second instance's chats", 60000);
      const two = (await inOther(async (t) => {
        await t.chat.store.getState().hydrateSessions();
        const id = t.chat.store.getState().newSession("space-g");
        await t.chat.store.getState().sessionsIdle();
        return id;
      })).ok;
      assert.notEqual(two, one);
      await inPage(say, one, "inst-a-m1", "from the first instance");
      await inOther(say, two, "inst-b-m1", "from the second instance");
      const rows = () =>
        execFileSync("sqlite3", [dbFile, `SELECT session_id || ':' || id FROM message WHERE session_id IN ('${one}', '${two}') ORDER BY id`], { encoding: "utf8" }).trim();
      assert.equal(rows(), `${one}:inst-a-m1\n${two}:inst-b-m1`);
      // A chat made in one instance under an id the other's chat holds is refused, not merged.
      const clash = await inOther(
        (t, id) =>
          t.native.sessionSaveMessages(id, [{ id: "inst-b-m2", role: "user", parts: [] }], true).then(
            () => "saved",
            (error) => String(error?.message ?? error),
          ),
        one,
      );
      assert.match(clash.ok, /Another chat already uses the id/);
      assert.equal(rows(), `${one}:inst-a-m1\n${two}:inst-b-m1`);
      const titles = Object.fromEntries(stored().map((r) => [r.id, r.title]));
      assert.ok(one in titles && two in titles, "both chats are listed");
    } finally {
      await other?.deleteSession().catch(() => {});
      driver2.stop();
    }
  });
});

describe("the chat tab", () => {
  test("lists the active space's chats; New chat opens an empty one and Archive takes a chat off the list and the store", async () => {
    await stopApp();
    await startApp();
    const space = await until(
      async () =>
        (
          await inPage(
            (t) => t.chat.store.getState().sessionsHydrated && !!document.querySelector("[data-chat-sessions]") && t.workbench.spaces.getState().activeId,
          )
        ).ok,
      "the chat tab",
      20000,
    );
    const made = await inPage(async (t, spaceId) => {
      const s = () => t.chat.store.getState();
      const id = s().newSession(spaceId);
      const messages = [{ id: "tab-m1", role: "user", parts: [{ type: "text", text: "tidy the build scripts" }] }];
      // as the live chat holds its messages, so the store knows the chat is not empty
      s().seedMessages(id, messages);
      s().persistMessages(id, messages);
      await s().flushPersist();
      await s().sessionsIdle();
      return id;
    }, space);
    const id = made.ok;
    const item = `[data-chat-space="${space}"] [data-chat-session="${id}"]`;
    const titleIn = (selector) => browser.execute((sel) => document.querySelector(sel)?.textContent ?? null, selector);
    await until(async () => (await titleIn(`${item} .chat-session-title`)) === "Tidy the build scripts", "the chat in the list");

    // New chat opens an empty chat of the space (an untouched one is reused), leaving this one.
    await (await browser.$(`[data-chat-space="${space}"] .chat-new`)).click();
    const opened = await until(async () => {
      const a = (await inPage((t) => t.chat.store.getState().activeSessionId)).ok;
      return a && a !== id ? a : null;
    }, "an empty chat opened");
    assert.equal((await inPage((t, a) => t.chat.store.getState().sessions.find((x) => x.id === a)?.spaceId, opened)).ok, space);

    await (await browser.$(`${item} [aria-label="Archive session"]`)).click();
    await until(async () => (await titleIn(item)) === null, "the archived chat gone from the list");
    await inPage((t) => t.chat.store.getState().sessionsIdle());
    const row = stored().find((r) => r.id === id);
    assert.equal(JSON.parse(row?.data ?? "{}").archived, true);
  });
});
