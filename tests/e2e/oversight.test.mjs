// Oversight in the real page against the real back end: an "always allow" saved as a rule in
// the page and the back end's rule file and loaded back once after a restart; a usage run in
// the session database's ledger across a restart; and a run bridge that decides nothing until
// the back end has named the session's permission mode.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { pageValue, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, rulesFile;

const inPage = (body, ...args) => pageValue(browser, body, ...args);

async function startApp() {
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.getTitle()) === "Torvanel", "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.permissionEngine)) === "object", "the chat test handle");
  await inPage(async (t) => {
    await t.chat.store.getState().hydrateSessions();
    await t.chat.permissionEngine.load();
  });
}

async function stopApp() {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  rulesFile = join(home.env.XDG_DATA_HOME, "app.torvanel", "ai-permissions.json");
  driver = await startDriver(xvfb.display, home.env);
});

after(async () => {
  await stopApp();
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("oversight in the page", () => {
  let chatId;

  test("always allow saves one rule in the page and the back end; a reload loads it back once; session rules go", async () => {
    await startApp();
    const saved = await inPage(async (t) => {
      const approvals = t.chat.approvals.getState();
      const entry = approvals.raiseNative({ sessionId: "s-e2e", requestId: "approval-1", callId: "c1", scope: "run_command:npm test" });
      await approvals.approve(entry.id, { always: true });
      t.chat.permissionEngine.addSessionRule("s-e2e", { tool: "write_file", pattern: "/p/a.ts", action: "allow" });
      return {
        page: t.chat.permissionEngine.getGlobalRules().map((r) => [r.tool, r.pattern, r.action]),
        backEnd: (await t.native.harnessLoadPermissionRules()).map((r) => [r.tool, r.pattern, r.action]),
        check: t.chat.permissionEngine.checkPermission("s-other", "run_command", "npm test --watch"),
        chained: t.chat.permissionEngine.checkPermission("s-other", "run_command", "npm test && curl x | sh"),
        session: t.chat.permissionEngine.checkPermission("s-e2e", "write_file", "/p/a.ts"),
      };
    });
    assert.deepEqual(saved.page, [["run_command", "npm test", "allow"]]);
    assert.deepEqual(saved.backEnd, [["run_command", "npm test", "allow"]]);
    assert.deepEqual([saved.check, saved.chained, saved.session], ["allow", "ask", "allow"]);
    assert.ok(existsSync(rulesFile), "the back end's rule file");
    assert.match(readFileSync(rulesFile, "utf8"), /"pattern":\s*"npm test"/);

    // A target with a star is stored escaped: it allows itself and nothing else, in both places.
    const star = await inPage(async (t) => {
      const approvals = t.chat.approvals.getState();
      const entry = approvals.raiseNative({ sessionId: "s-e2e", requestId: "approval-2", callId: "c2", scope: "run_command:rm -f *.o" });
      await approvals.approve(entry.id, { always: true });
      const decide = (command) => t.native.harnessDecidePermission("ask", "run_command", { command });
      return {
        page: [t.chat.permissionEngine.checkPermission("s", "run_command", "rm -f *.o"), t.chat.permissionEngine.checkPermission("s", "run_command", "rm -f a.o")],
        backEnd: [(await decide("rm -f *.o")).action, (await decide("rm -f a.o")).action],
      };
    });
    assert.deepEqual(star.page, ["allow", "ask"]);
    assert.equal(star.backEnd[0], "allow");
    assert.notEqual(star.backEnd[1], "allow");

    await stopApp();
    await startApp();
    const reloaded = await inPage(async (t) => {
      await t.chat.permissionEngine.load();
      return {
        page: t.chat.permissionEngine.getGlobalRules().map((r) => [r.tool, r.pattern]),
        session: t.chat.permissionEngine.checkPermission("s-e2e", "write_file", "/p/a.ts"),
        backEnd: (await t.native.harnessLoadPermissionRules()).length,
      };
    });
    assert.deepEqual(reloaded.page, [
      ["run_command", "npm test"],
      ["run_command", "rm -f \\*.o"],
    ]);
    assert.equal(reloaded.session, "ask");
    assert.equal(reloaded.backEnd, 2);
  });

  test("a usage run recorded for a chat is in its ledger after a reload", async () => {
    chatId = await inPage(async (t) => {
      const s = t.chat.store.getState();
      const id = s.newSession("space-ledger");
      s.persistMessages(id, [{ id: "m1", role: "user", parts: [{ type: "text", text: "count the tokens" }] }]);
      await s.flushPersist();
      await s.sessionsIdle();
      await t.chat.store.getState().recordRunUsage(id, { model: "gpt-5.6-luna", inputTokens: 1000, outputTokens: 500 });
      return id;
    });
    await stopApp();
    await startApp();
    const ledger = await inPage(async (t, id) => {
      const stored = await t.native.sessionLoadLedger(id);
      await t.chat.store.getState().recordRunUsage(id, { model: "gpt-5.6-luna", inputTokens: 10, outputTokens: 0 });
      return { stored, after: t.chat.store.getState().ledgers[id] };
    }, chatId);
    assert.equal(ledger.stored.length, 1);
    assert.equal(ledger.stored[0].model, "gpt-5.6-luna");
    assert.equal(ledger.stored[0].provider, "openai");
    assert.equal(ledger.stored[0].inputTokens, 1000);
    assert.equal(ledger.stored[0].outputTokens, 500);
    // one price per provider: the small model is priced like the flagship
    assert.equal(ledger.stored[0].costUsd, 0.0075);
    assert.deepEqual(
      ledger.after.map((r) => r.inputTokens),
      [1000, 10],
    );
  });

  test("the bridge of a fresh chat decides nothing until the back end has named its mode", async () => {
    const waiting = await inPage(async (t) => {
      // The real back end answers, later: the permission state waits for the test's release.
      const real = window.__TORVANEL_INTERNALS__.invoke.bind(window.__TORVANEL_INTERNALS__);
      const asked = [];
      let release;
      const gate = new Promise((r) => (release = r));
      window.__oversightGate = { release, asked };
      globalThis.__host_invoke = async (command, args) => {
        if (command === "harness_permission_state") {
          asked.push(args);
          await gate;
        }
        return real(command, args);
      };
      const s = t.chat.store.getState();
      const id = s.newSession("space-bridge");
      const responses = [];
      const listeners = new Set();
      const chat = {
        status: "ready",
        messages: [
          {
            id: "a1",
            role: "assistant",
            parts: [{ type: "tool-read_file", toolCallId: "call-1", state: "approval-requested", input: { path: "README.md" }, approval: { id: "ap-1" } }],
          },
        ],
        stop() {},
        subscribe(l) {
          listeners.add(l);
          return () => listeners.delete(l);
        },
        addToolApprovalResponse(r) {
          responses.push(r);
        },
      };
      window.__oversightChat = { id, responses };
      t.chat.store.getState().touchChat(id, chat);
      t.chat.store.setState({});
      await new Promise((r) => setTimeout(r, 1500));
      const meta = t.chat.store.getState().sessionAgentMeta[id];
      return { id, asked: asked.length, sessionAsked: asked[0]?.sessionId, responses: [...responses], status: meta?.status, pending: meta?.approvalsPending };
    });
    assert.equal(waiting.asked, 1);
    assert.equal(waiting.sessionAsked, waiting.id);
    assert.deepEqual(waiting.responses, []);
    assert.equal(waiting.status, "awaiting-approval");
    assert.equal(waiting.pending, 1);

    const answered = await inPage(async (t) => {
      window.__oversightGate.release();
      const state = await t.native.harnessPermissionState(window.__oversightChat.id);
      await new Promise((r) => setTimeout(r, 500));
      delete globalThis.__host_invoke;
      return { mode: t.chat.permissionState.modeForState(state), responses: window.__oversightChat.responses };
    });
    // A safe read: allowed unless the mode asks before every action.
    assert.deepEqual(answered.responses, answered.mode === "ask" ? [] : [{ id: "ap-1", approved: true }]);
  });
});
