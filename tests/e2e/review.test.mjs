// The review of an agent run in the real app: the fake provider scripts a turn that modifies
// a.ts and creates b.ts in a project; when the turn ends the review opens in the chat's side
// pane, and each file is rejected after the page's own question, answered with real presses; a
// rerun with Try again is reviewed for what it changed itself.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;
const call = (body, ...args) => pageValue(browser, body, ...args);
const { clickOn, boxOf, centre, hitIs, pointer } = realInput(() => browser);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const click = (sel) => browser.execute((q) => document.querySelector(q).click(), sel);
const chatStatus = (id) => call((t, sid) => t.chat.chatStatus(sid), id);
const lastRole = (id) => call((t, sid) => t.chat.messages(sid).at(-1)?.role ?? null, id);
const idle = (id, what) => until(async () => ["ready", "error"].includes(await chatStatus(id)) && (await lastRole(id)) === "assistant", what, 45000);
const reviewFiles = () => call((t) => t.review.store.getState().files.map((f) => f.file));
const shownReviewTab = () => browser.execute(() => document.querySelector("[data-side-pane] [data-host-tab][data-shown] [data-review-tab]")?.getAttribute("data-review-tab") ?? null);

// Every pending-review.json under the home (the snapshot caches live in the user's data folder).
function pendingReviews(dir = home.home, found = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    let st;
    try {
      st = statSync(path);
    } catch {
      continue;
    }
    if (st.isDirectory() && name !== "project") pendingReviews(path, found);
    else if (name === "pending-review.json") found.push(path);
  }
  return found;
}

async function projectChat() {
  const id = await call(
    async (t, root) => {
      const s = t.chat.store.getState();
      const sid = s.newSession();
      s.setSessionWorktree(sid, root, null);
      s.switchSession(sid);
      return sid;
    },
    project,
  );
  await until(() => exists(`[data-chat-column="${id}"]`), "the chat column", 20000);
  return id;
}
const send = (text) => call((t, m) => t.chat.runtime.sendMessage(m), text);
// A restore may replace the file while it is read.
const readOr = (path) => {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return null;
  }
};
const write = (id, path, content) => ({ toolCalls: [{ id, name: "write_file", arguments: { path, content } }] });

// A real press on the shown tab's Reject, then the page's own question answered with a real
// press on Revert or Cancel; answers the question's text.
async function rejectShown(answer) {
  const sel = "[data-side-pane] [data-host-tab][data-shown] [data-review-reject]";
  const dialog = "[data-review-reject-confirm]";
  // Pressed where the button has stopped moving (the side pane may still be opening).
  let last = null;
  let same = 0;
  const at = await until(async () => {
    const b = await boxOf(sel);
    if (!b || b.width === 0) return null;
    const c = centre(b);
    same = last && Math.abs(last.x - c.x) < 0.5 && Math.abs(last.y - c.y) < 0.5 ? same + 1 : 0;
    last = c;
    return same >= 2 && (await hitIs(sel, c)) === "top" ? c : null;
  }, "the Reject button", 15000);
  await pointer(at.x, at.y, 1);
  await until(() => exists(dialog), "the reject question", 5000);
  const text = await browser.execute((q) => document.querySelector(`${q} [data-slot="alert-dialog-description"]`)?.textContent ?? document.querySelector(q).textContent, dialog);
  const button = await browser.execute(
    (q, label) => {
      const b = [...document.querySelectorAll(`${q} button`)].find((x) => x.textContent === label);
      if (!b) return null;
      b.setAttribute("data-answer", label);
      return `${q} button[data-answer="${label}"]`;
    },
    dialog,
    answer ? "Revert" : "Cancel",
  );
  assert.ok(button, "the question's buttons");
  await clickOn(button);
  await until(async () => !(await exists(dialog)), "the question closed", 5000);
  return text;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(project, "a.ts"), "export const a = 1;\n");
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat runtime", 30000);
  await browser.setTimeout({ script: 60000 });
  await useFakeModel(browser, fake.url, MODEL, "full");
  await until(() => call((t) => t.workbench.tabs.getState().booted), "the spaces restore", 20000);
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("reviewing a run", () => {
  let id;
  test("when the run ends, a.ts's review tab opens in the side pane and the review lists both files", async () => {
    await fake.script(MODEL, [write("call_a", join(project, "a.ts"), "export const a = 2;\n"), write("call_b", join(project, "b.ts"), "export const b = 1;\n"), { text: "Changed both." }]);
    id = await projectChat();
    await send("Change a and add b");
    await idle(id, "the run");
    assert.equal(readFileSync(join(project, "a.ts"), "utf8"), "export const a = 2;\n");
    await until(async () => (await shownReviewTab())?.endsWith(":a.ts"), "a.ts's review tab in the side pane", 20000);
    assert.match(await shownReviewTab(), /^review:[0-9a-f]+:a\.ts$/);
    assert.deepEqual((await reviewFiles()).sort(), ["a.ts", "b.ts"]);
    const texts = await call((t) => t.review.store.getState().files.map((f) => [f.file, f.originalContent, f.modifiedContent]));
    assert.deepEqual(texts.sort(), [
      ["a.ts", "export const a = 1;\n", "export const a = 2;\n"],
      ["b.ts", "", "export const b = 1;\n"],
    ]);
    assert.equal(pendingReviews().length, 1, "the pending review is recorded");
  });

  test("Reject restores a.ts, then b.ts's tab opens and rejecting it deletes the file", async () => {
    assert.equal(await rejectShown(true), "Revert a.ts to its state before this run?");
    await until(() => readOr(join(project, "a.ts")) === "export const a = 1;\n", "a.ts restored", 15000);
    await until(async () => (await shownReviewTab())?.endsWith(":b.ts"), "b.ts's review tab", 15000);
    assert.deepEqual(await reviewFiles(), ["b.ts"]);
    await rejectShown(true);
    await until(() => !existsSync(join(project, "b.ts")), "b.ts deleted", 15000);
    await until(async () => (await reviewFiles()).length === 0, "nothing pending", 10000);
    await until(async () => !(await exists("[data-side-pane] [data-review-tab^='review:']")), "the review tabs closed", 10000);
  });

  test("Accept moves on to the next file's tab in the side pane, and the last Accept goes back to the tab shown before", async () => {
    const sideState = () =>
      browser.execute(() => {
        const pane = document.querySelector("[data-side-pane]");
        return {
          shown: pane?.querySelector("[data-host-tab][data-shown]")?.getAttribute("data-host-tab") ?? null,
          selected: pane?.querySelector("[data-side-tab][aria-selected=true]")?.getAttribute("data-side-tab") ?? null,
        };
      });
    await call((t) => t.workbench.tabs.getState().openPanelTab("files"));
    const files = await until(async () => (await sideState()).selected, "the files tab in the side pane", 10000);
    await fake.script(MODEL, [write("call_d", join(project, "a.ts"), "export const a = 5;\n"), write("call_e", join(project, "b.ts"), "export const b = 5;\n"), { text: "Both again." }]);
    await send("Change both again");
    await idle(id, "the accepted run");
    for (const name of ["a.ts", "b.ts"]) {
      await until(async () => (await shownReviewTab())?.endsWith(`:${name}`), `${name}'s review tab`, 20000);
      const { shown, selected } = await sideState();
      assert.equal(shown, selected, `the strip marks the tab shown for ${name}`);
      await clickOn("[data-side-pane] [data-host-tab][data-shown] [data-review-accept]");
    }
    await until(async () => (await reviewFiles()).length === 0, "nothing pending", 10000);
    await until(async () => {
      const { shown, selected } = await sideState();
      return shown === files && selected === files;
    }, "the files tab shown again", 10000).catch(async (e) => {
      throw new Error(`${e.message} (${files}): ${JSON.stringify(await sideState())} ${JSON.stringify(await call((t) => t.workbench.tabs.getState().tabs.map((x) => [x.id, x.kind, x.path ?? x.view ?? ""])))} ${JSON.stringify(await browser.execute(() => [...document.querySelectorAll("[data-side-pane] [data-side-tab]")].map((e) => e.getAttribute("data-side-tab"))))}`);
    });
    assert.equal(readFileSync(join(project, "b.ts"), "utf8"), "export const b = 5;\n");
  });

  test("a reject answered No leaves the file; acceptAll clears the pending review", async () => {
    await fake.script(MODEL, [write("call_c", join(project, "a.ts"), "export const a = 3;\n"), { text: "Changed a again." }]);
    await send("Change a again");
    await idle(id, "the second run");
    await until(async () => (await shownReviewTab())?.endsWith(":a.ts"), "the new review tab", 20000);
    await rejectShown(false);
    assert.equal(readFileSync(join(project, "a.ts"), "utf8"), "export const a = 3;\n");
    assert.equal(pendingReviews().length, 1);
    await call((t) => t.review.store.getState().acceptAll());
    await until(() => pendingReviews().length === 0, "pending-review.json gone", 10000);
    assert.equal(readFileSync(join(project, "a.ts"), "utf8"), "export const a = 3;\n");
  });

  test("after Try again the review holds only what the rerun changed, not a file kept from the run before", async () => {
    const kept = join(project, "kept.ts");
    await fake.script(MODEL, [write("call_k", kept, "export const k = 1;\n"), { text: "Added kept." }]);
    await send("Add kept");
    await idle(id, "the first run");
    await until(async () => (await shownReviewTab())?.endsWith(":kept.ts"), "kept.ts's review tab", 20000);
    await clickOn("[data-side-pane] [data-host-tab][data-shown] [data-review-accept]");
    await until(async () => (await reviewFiles()).length === 0, "kept.ts accepted", 10000);
    await fake.script(MODEL, [write("call_r", join(project, "rerun.ts"), "export const r = 1;\n"), { text: "Added rerun." }]);
    const retry = await browser.execute((c) => {
      const b = [...document.querySelectorAll(`${c} .tv-row.assistant .tv-footer button`)].filter((x) => x.textContent === "Try again").at(-1);
      b?.setAttribute("data-test-retry", "");
      return !!b;
    }, `[data-chat-column="${id}"]`);
    assert.ok(retry, "the reply's Try again");
    await clickOn(`[data-chat-column="${id}"] [data-test-retry]`);
    await until(async () => (await shownReviewTab())?.endsWith(":rerun.ts"), "rerun.ts's review tab", 30000);
    await idle(id, "the rerun");
    assert.deepEqual(await reviewFiles(), ["rerun.ts"]);
    assert.equal(readFileSync(kept, "utf8"), "export const k = 1;\n");
    await call((t) => t.review.store.getState().acceptAll());
    await until(async () => (await reviewFiles()).length === 0, "nothing pending", 10000);
  });

  test("a review tab from the changed-files card stays open when activated", async () => {
    const file = `[data-chat-column="${id}"] [data-changed-file="${join(project, "a.ts")}"]`;
    await until(() => exists(file), "the changed-files card", 15000);
    await click(file);
    const tabId = await until(
      () => call((t, p) => t.workbench.tabs.getState().tabs.find((x) => x.kind === "review-diff" && x.reviewKey === `sprint:${p}`)?.id ?? null, join(project, "a.ts")),
      "the sprint tab",
      10000,
    );
    await call((t, tid) => t.workbench.tabs.getState().activateTab(tid), tabId);
    await new Promise((r) => setTimeout(r, 800));
    assert.ok(await call((t, tid) => t.workbench.tabs.getState().tabs.some((x) => x.id === tid), tabId), "still open");
  });

  test("a restore tab's reject after the user edited the file writes nothing", async () => {
    const path = join(project, "a.ts");
    writeFileSync(path, "restored text\n");
    const tabId = await call(
      (t, p) => {
        const m = t.workbench.tabs.getState();
        const tid = m.openCheckpointRestoreTab({ path: p, originalContent: "before restore\n", proposedContent: "restored text\n", checkpointId: "cp1", isNewFile: false });
        m.activateTab(tid);
        return tid;
      },
      path,
    );
    await until(() => exists(`[data-side-pane] [data-host-tab="${tabId}"] [data-ai-diff-pane]`), "the restore tab", 10000);
    writeFileSync(path, "the user's edit\n");
    await clickOn(`[data-side-pane] [data-host-tab="${tabId}"] [data-review-reject]`);
    await until(async () => !(await call((t, tid) => t.workbench.tabs.getState().tabs.some((x) => x.id === tid), tabId)), "the restore tab closed", 10000);
    assert.equal(readFileSync(path, "utf8"), "the user's edit\n");
  });
});
