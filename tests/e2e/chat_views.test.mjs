// The chat column in the real page: scripted transcripts put into a session's live chat (the
// window of the last 50 with "Load earlier messages" keeping the first visible message in
// place, only the rows in view mounted, turn navigation, the stall notice on a clock moved
// ahead, the step-limit card, the restore dialog), the composer's `@` list over a real
// workspace, and turns typed into the composer against the fake provider.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const view = (id) => `[data-test-view="${id}"]`;

const user = (id, text, extra = {}) => ({ id, role: "user", parts: [{ type: "text", text }], ...extra });
const reply = (id, text) => ({ id, role: "assistant", parts: [{ type: "text", text }] });
function scripted(n) {
  const list = [];
  for (let i = 0; i < n; i++) list.push(i % 2 === 0 ? user(`m${i}`, `Question ${i}`) : reply(`m${i}`, `Answer ${i}\n\n${"Words in a paragraph. ".repeat(12)}`));
  return list;
}

// A fresh session with a scripted transcript, its column mounted in a test view.
async function column(viewId, messages, prefs = {}) {
  return inPage(
    async (t, v, list, p) => {
      for (const [k, val] of Object.entries(p)) await t.setPreference(k, val);
      const s = t.chat.store.getState();
      const id = s.newSession();
      t.views.setMessages(id, list);
      t.views.mount(v, "chatColumn", { sessionId: id });
      return id;
    },
    viewId,
    messages,
    prefs,
  );
}
const rows = (viewId) => browser.execute((sel) => [...document.querySelectorAll(`${sel} [id^="msg-"]`)].map((e) => e.id), view(viewId));
// Where message `msg` sits in the view's transcript: its top under the transcript's (null when
// it is not mounted), the transcript's scroll, and the first rows mounted.
const placeOf = (viewId, msg) =>
  browser.execute(
    (sel, m) => {
      const list = document.querySelector(`${sel} [data-transcript]`);
      const el = list.querySelector(`[id="msg-${m}"]`);
      const rows = [...list.querySelectorAll('[id^="msg-"]')].slice(0, 4).map((r) => r.id);
      return { under: el ? el.getBoundingClientRect().top - list.getBoundingClientRect().top : null, scrollTop: list.scrollTop, rows };
    },
    view(viewId),
    msg,
  );
// Whether message `msg` sits 16 px under the top of the view's transcript, as a jump puts it.
const sitsUnderTop = async (viewId, msg) => {
  const { under } = await placeOf(viewId, msg);
  return under !== null && Math.abs(under - 16) <= 3;
};
// Waits for the jump to `msg` to land; a timeout says where the view was instead.
const landed = (viewId, msg) =>
  until(() => sitsUnderTop(viewId, msg), `message ${msg} 16 px under the top`, 20000).catch(async (e) => {
    throw new Error(`${e.message}; the view: ${JSON.stringify(await placeOf(viewId, msg))}`);
  });
const textIn = (viewId) => browser.execute((sel) => document.querySelector(sel)?.textContent ?? "", view(viewId));

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "src", "my dir"), { recursive: true });
  writeFileSync(join(project, "src", "main.ts"), "export {};\n");
  writeFileSync(join(project, "src", "my dir", "b.ts"), "b\n");
  writeFileSync(join(project, "notes.txt"), "original\n");
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.getTitle()) === "Torvanel", "the page title", 30000);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.views?.setMessages === "function" && !!window.__torvanelTest?.chat?.store)) === true, "the views' and the chat's handles", 30000);
  await browser.setTimeout({ script: 60000 });
  // The window paints (animation frames run) only once it is shown.
  await until(async () => inPage(() => new Promise((r) => (requestAnimationFrame(() => r(true)), setTimeout(() => r(false), 500)))), "painted frames", 30000);
  await useFakeModel(browser, fake.url, MODEL, "full");
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("scripted transcripts", () => {
  test("120 messages: the last 50, only rows in view mounted; loading earlier keeps the first visible message in place", async () => {
    const id = await column("long", scripted(120));
    await until(async () => (await rows("long")).includes("msg-m119"), "the last message", 10000);
    const mounted = await rows("long");
    assert.ok(mounted.length < 30, `mounted ${mounted.length}`);
    // Up to the top of the window: the first shown message is number 70.
    await browser.execute((sel) => (document.querySelector(`${sel} [data-transcript]`).scrollTop = 0), view("long"));
    await until(async () => (await rows("long")).includes("msg-m70"), "the window's first message", 5000);
    assert.ok(!(await rows("long")).includes("msg-m69"));
    // The first visible message keeps its place on the screen while the earlier page comes in
    // above it and its rows get measured.
    const topOf = (msg) =>
      browser.execute((sel, m) => {
        const el = document.querySelector(`${sel} [id="msg-${m}"]`);
        return el ? el.getBoundingClientRect().top - document.querySelector(`${sel} [data-transcript]`).getBoundingClientRect().top : null;
      }, view("long"), msg);
    const before = await topOf("m70");
    assert.ok(before !== null && before >= 0, `m70 at ${before}`);
    await browser.$(`${view("long")} .tv-older button`).click();
    await until(async () => (await inPage((t, sid) => t.chat.store.getState().transcriptStarts[sid], id)) === 20, "the window's new start", 5000);
    for (let k = 0; k < 6; k++) {
      await sleep(150);
      const now = await topOf("m70");
      assert.ok(now !== null && Math.abs(now - before) <= 3, `m70 moved from ${before} to ${now}`);
    }
    assert.ok(!(await rows("long")).includes("msg-m20"), "the new first message is off screen above");
    // Paged back: the earlier messages are reachable and the rows mounted stay few.
    await browser.execute((sel) => (document.querySelector(`${sel} [data-transcript]`).scrollTop = 0), view("long"));
    await until(async () => (await rows("long")).includes("msg-m20"), "an earlier message", 5000);
    assert.ok((await rows("long")).length < 30);
    await inPage((t) => t.views.unmount("long"));
  });

  test("a fling through a long chat draws rows plainly while it flies, and every mounted reply fully once it holds still", async () => {
    const list = [];
    for (let i = 0; i < 400; i++) list.push(i % 2 === 0 ? user(`f${i}`, `Question ${i}`) : reply(`f${i}`, `Reply **${i}** in bold.\n\n${"Words in a paragraph. ".repeat(8)}${i}`));
    const id = await column("fling", list);
    await until(async () => (await rows("fling")).includes("msg-f399"), "the last message", 10000);
    await inPage((t, sid) => t.chat.store.setState({ transcriptStarts: { ...t.chat.store.getState().transcriptStarts, [sid]: 0 } }), id);
    await until(async () => (await rows("fling")).length > 0 && (await inPage((t, sid) => t.chat.store.getState().transcriptStarts[sid], id)) === 0, "the whole chat shown", 5000);
    const seen = await inPage(async (t, sel) => {
      const el = document.querySelector(`${sel} [data-transcript]`);
      el.scrollTop = 0;
      await new Promise((r) => setTimeout(r, 300));
      let skimmed = 0;
      for (let f = 0; f < 25; f++) {
        el.scrollTop += 3000;
        await new Promise((r) => requestAnimationFrame(r));
        skimmed += el.querySelectorAll("[data-skimmed]").length;
      }
      return skimmed;
    }, view("fling"));
    assert.ok(seen > 0, "rows drawn plainly during the fling");
    const drawn = () =>
      browser.execute((sel) => {
        const replies = [...document.querySelectorAll(`${sel} .tv-row.assistant`)];
        return { replies: replies.length, skimmed: document.querySelectorAll(`${sel} [data-skimmed]`).length, bold: replies.filter((r) => r.querySelector(`[data-streamdown="strong"]`)).length };
      }, view("fling"));
    await until(async () => (await drawn()).skimmed === 0, "no row left plain", 3000);
    const after = await drawn();
    assert.ok(after.replies > 0 && after.bold === after.replies, JSON.stringify(after));
    await inPage((t) => t.views.unmount("fling"));
  });

  test("turn navigation: none with one user message; with two a click brings an unmounted message under the top", async () => {
    await column("one", [user("u1", "Only question"), reply("a1", "Answer")]);
    await until(async () => (await rows("one")).length === 2, "rows", 5000);
    assert.equal(await browser.$(`${view("one")} [data-turn-nav]`).isExisting(), false);
    await inPage((t) => t.views.unmount("one"));
    const list = scripted(40);
    await column("nav", list);
    await until(async () => (await rows("nav")).includes("msg-m39"), "the last message", 5000);
    assert.ok(!(await rows("nav")).includes("msg-m2"));
    await browser.$(`${view("nav")} [data-turn="1"]`).click();
    await landed("nav", "m2");
    await inPage((t) => t.views.unmount("nav"));
  });

  test("turn navigation while the last reply still grows: the jump holds against the list's own scroll to the end", async () => {
    const list = scripted(40);
    const id = await column("grow", list);
    await until(async () => (await rows("grow")).includes("msg-m39"), "the last message", 5000);
    // The last reply grows every 40 ms, as a stream does, and the list follows it, scrolling
    // to the end after each growth, until the click.
    await browser.execute((sid, base) => {
      let n = 0;
      window.__growing = setInterval(() => {
        n++;
        const last = { ...base[base.length - 1], parts: [{ type: "text", text: `${base[base.length - 1].parts[0].text}\n\n${"More words. ".repeat(6 * n)}` }] };
        window.__torvanelTest.views.setMessages(sid, [...base.slice(0, -1), last]);
      }, 40);
    }, id, list);
    try {
      await sleep(400);
      await browser.$(`${view("grow")} [data-turn="1"]`).click();
      await landed("grow", "m2");
      await sleep(500);
      assert.ok(await sitsUnderTop("grow", "m2"), "the growing reply pulled the view away from m2");
    } finally {
      await browser.execute(() => clearInterval(window.__growing));
    }
    await inPage((t) => t.views.unmount("grow"));
  });

  test("a reasoning-only reply with thinking hidden shows the reasoning open; the step-limit card counts maxAgentSteps (0 → 100)", async () => {
    const id = await column("think", [user("u1", "Hm"), { id: "a1", role: "assistant", parts: [{ type: "reasoning", text: "Pondering the request." }] }], { showAgentThinking: false, maxAgentSteps: 0 });
    await until(async () => (await textIn("think")).includes("Pondering"), "the reasoning", 5000);
    assert.equal(await browser.execute((sel) => document.querySelector(`${sel} [data-reasoning]`).open, view("think")), true);
    await inPage((t, sid) => t.chat.store.getState().patchAgentMeta({ hitStepCap: true }, sid), id);
    await until(async () => (await textIn("think")).includes("This task has reached 100 steps"), "the step-limit card", 5000);
    await inPage((t) => t.setPreference("maxAgentSteps", 25));
    await until(async () => (await textIn("think")).includes("This task has reached 25 steps"), "the step-limit card with 25", 5000);
    await inPage((t) => t.views.unmount("think"));
  });

  test("a reasoning part shows how long it thought; Toggle plan folds the plan; a stopped reply's process row says Stopped", async () => {
    const input = realInput(() => browser);
    const thought = { type: "reasoning", text: "Weighing it.", providerMetadata: { torvanel: { startedAt: 1000, endedAt: 3100 } } };
    const tools = [
      { type: "text", text: "Looking." },
      { type: "dynamic-tool", toolName: "read_file", toolCallId: "r1", state: "output-available", input: { path: "a" }, output: "a" },
    ];
    const id = await column(
      "phases",
      [
        user("u1", "Plan it"),
        { id: "a1", role: "assistant", parts: [thought, { type: "text", text: "Plan:\n\n- Read the code\n- Change it" }] },
        user("u2", "Go"),
        { id: "a2", role: "assistant", parts: [...tools, { type: "text", text: "Partial." }] },
      ],
      { showAgentThinking: true },
    );
    await until(async () => (await textIn("phases")).includes("Partial."), "the rows", 5000);
    const summary = () => browser.execute((sel) => document.querySelector(`${sel} #msg-a1 [data-reasoning] summary`)?.textContent, view("phases"));
    assert.equal(await summary(), "Thought for 3\u00a0s");
    const plan = `${view("phases")} [data-plan]`;
    assert.equal(await browser.$(`${plan} [aria-label="Build plan"]`).isExisting(), true);
    await input.clickOn(`${plan} [aria-label="Toggle plan"]`);
    await until(async () => !(await browser.$(`${plan} [aria-label="Build plan"]`).isExisting()), "the plan folded", 5000);
    await input.clickOn(`${plan} [aria-label="Toggle plan"]`);
    await until(() => browser.$(`${plan} [aria-label="Build plan"]`).isExisting(), "the plan open again", 5000);
    const meta = () => browser.execute((sel) => document.querySelector(`${sel} #msg-a2 [data-process-meta]`)?.textContent, view("phases"));
    assert.equal(await meta(), "");
    await inPage((t, sid) => t.chat.store.getState().patchAgentMeta({ stoppedMessageId: "a2" }, sid, { skipQueueDrain: true }), id);
    await until(async () => (await meta()) === "Stopped", "Stopped on the process row", 5000);
    await inPage((t) => t.views.unmount("phases"));
  });

  test("a change of model between replies shows its divider with the model's label; a reply's footer shows its time", async () => {
    const at = Date.UTC(2026, 0, 2, 9, 41);
    const withModel = (id, model) => ({ ...reply(id, `Reply ${id}`), model, createdAt: at });
    await column("models", [user("u1", "One"), withModel("a1", "gpt-5.6"), user("u2", "Two"), withModel("a2", "gpt-5.6"), user("u3", "Three"), withModel("a3", "compat-mine-x"), user("u4", "Four"), withModel("a4", "openrouter/meta/llama-4")]);
    await until(async () => (await rows("models")).length === 8, "rows", 5000);
    const dividers = await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-model-divider]`)].map((d) => [d.closest("[id^=msg-]").id, d.textContent]), view("models"));
    assert.deepEqual(dividers, [
      ["msg-a3", "Model changed · Custom endpoint"],
      ["msg-a4", "Model changed · llama-4"],
    ]);
    const time = await browser.execute((sel) => document.querySelector(`${sel} #msg-a1 [data-reply-time]`).textContent, view("models"));
    const expected = await browser.execute((ms) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }), at);
    assert.equal(time, expected);
    // Not seen streaming: no duration.
    assert.equal(await browser.$(`${view("models")} [data-reply-duration]`).isExisting(), false);
    await inPage((t) => t.views.unmount("models"));
  });

  test("a side chat tab shows the chat column of its conversation, with a record titled 'Side chat' made for it", async () => {
    const opened = await inPage((t) => {
      const m = t.workbench.tabs.getState();
      const tabId = m.openSessionTab();
      const tab = t.workbench.tabs.getState().tabs.find((x) => x.id === tabId);
      return { tabId, conversation: tab.conversationId, spaceId: tab.spaceId, before: t.chat.store.getState().sessions.some((s) => s.id === tab.conversationId) };
    });
    assert.equal(opened.before, false);
    await until(async () => inPage((t, c) => t.chat.store.getState().sessions.find((s) => s.id === c)?.title === "Side chat", opened.conversation), "the side chat's record", 5000);
    assert.equal(await inPage((t, c) => t.chat.store.getState().sessions.find((s) => s.id === c).spaceId, opened.conversation), opened.spaceId);
    const host = `[data-side-chat="${opened.conversation}"]`;
    await until(async () => browser.$(`${host} [data-composer-input]`).isExisting(), "the side chat's composer", 5000);
    await inPage((t, c, list) => t.views.setMessages(c, list), opened.conversation, [user("s1", "Side question"), reply("s2", "Side answer")]);
    await until(async () => (await browser.execute((sel) => document.querySelector(sel)?.textContent ?? "", host)).includes("Side answer"), "the side chat's transcript", 5000);
    await inPage((t, id) => t.workbench.tabs.getState().closeTab?.(id), opened.tabId);
  });

  test("a reply's file link that leads outside the workspace asks first; Cancel opens nothing; a workspace file opens on a click", async () => {
    const input = realInput(() => browser);
    await column("links", [user("l0", "Which files?"), reply("l1", "See [secret](/etc/passwd), [key](../../../../home/u/.ssh/id_rsa) and [main](src/main.ts).")]);
    const link = (path) => `${view("links")} .tv-row.assistant a.tv-md-link[title="Open ${path}"]`;
    const editorTabs = () => inPage((t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "editor").map((x) => x.path));
    // Pressed where the link has stopped moving and nothing covers it; while the question is
    // open the page answers no script, so the press is checked by the question itself.
    const pressAndAnswer = async (sel) => {
      let text = null;
      for (let attempt = 1; text === null; attempt++) {
        let last = null;
        let same = 0;
        const at = await until(async () => {
          const b = await input.boxOf(sel);
          if (!b || b.width === 0) return null;
          const c = input.centre(b);
          same = last && Math.abs(last.x - c.x) < 0.5 && Math.abs(last.y - c.y) < 0.5 ? same + 1 : 0;
          last = c;
          return same >= 2 && (await input.hitIs(sel, c)) === "top" ? c : null;
        }, sel, 15000);
        await input.pointer(at.x, at.y, 1);
        text = await until(() => browser.getAlertText().catch(() => null), "the question", 3000).catch(() => null);
        if (text === null && attempt >= 3) throw new Error(`no question after three presses on ${sel}`);
      }
      await browser.dismissAlert();
      return text;
    };
    assert.equal(await pressAndAnswer(link("/etc/passwd")), "Open /etc/passwd? It is outside the workspace.");
    assert.match(await pressAndAnswer(link("../../../../home/u/.ssh/id_rsa")), /\.ssh\/id_rsa\? It is outside the workspace\.$/);
    await sleep(300);
    assert.ok(!(await editorTabs()).some((p) => p.includes("passwd") || p.includes("id_rsa")), "nothing outside opened");
    await input.clickOn(link("src/main.ts"));
    await until(async () => (await editorTabs()).includes(`${project}/src/main.ts`), "the workspace file opened", 10000);
    await inPage((t) => t.views.unmount("links"));
  });

  test("the restore dialog offers 'Revert file changes' only with a snapshot", async () => {
    await column("restore", [user("u1", "Plain"), reply("a1", "x"), user("u2", "With snapshot", { annotations: [{ type: "snapshot", hash: "abc" }] }), reply("a2", "y")]);
    await until(async () => (await rows("restore")).length === 4, "rows", 5000);
    const dialog = async (msg) => {
      await browser.execute((m) => document.querySelector(`#msg-${m} [aria-label="Revert to this message"]`).click(), msg);
      await until(async () => browser.$(`#msg-${msg} [data-restore-dialog]`).isExisting(), "the dialog", 3000);
      return browser.execute((m) => {
        const d = document.querySelector(`#msg-${m} [data-restore-dialog]`);
        const out = { text: d.querySelector("p").textContent, box: !!d.querySelector("input[type=checkbox]") };
        [...d.querySelectorAll("button")].find((b) => b.textContent === "Cancel").click();
        return out;
      }, msg);
    };
    assert.deepEqual(await dialog("u1"), { text: "Removes “Plain” and 3 later messages.", box: false });
    assert.deepEqual(await dialog("u2"), { text: "Removes “With snapshot” and 1 later message.", box: true });
    await inPage((t) => t.views.unmount("restore"));
  });
});

// A chat of the project's space, its column mounted.
async function projectColumn(viewId) {
  const id = await inPage(
    (t, v, root) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.setSessionWorktree(id, root, null);
      s.switchSession(id);
      t.views.mount(v, "chatColumn", { sessionId: id });
      return id;
    },
    viewId,
    project,
  );
  // The view renders after the call returns; its composer is there once it has.
  const input = `${view(viewId)} [data-composer-input]`;
  await until(() => browser.execute((sel) => document.querySelector(sel) !== null, input), `the composer of ${viewId}`, 15000);
  return id;
}
const composer = (viewId) => browser.$(`${view(viewId)} [data-composer-input]`);

describe("the composer", () => {
  // WebKitWebDriver's key actions (browser.keys) drop a key that repeats the one before it, in
  // any text box; Element Send Keys (addValue) delivers every character.
  test("typed doubled letters all reach the composer, as in a plain text box; the draft is kept and an empty text removes it", async () => {
    const typed = "aabbcc hello, see you soon";
    await browser.execute(() => {
      const t = document.createElement("textarea");
      t.id = "tv-plain-box";
      Object.assign(t.style, { position: "fixed", top: "0", left: "0", zIndex: "99" });
      document.body.appendChild(t);
    });
    await browser.$("#tv-plain-box").addValue(typed);
    const plain = await browser.$("#tv-plain-box").getValue();
    await browser.execute(() => document.getElementById("tv-plain-box").remove());
    const id = await projectColumn("keys");
    const box = await composer("keys");
    await box.click();
    await box.addValue(typed);
    assert.deepEqual({ plain, value: await box.getValue() }, { plain: typed, value: typed });
    const draft = () => browser.execute((sid) => localStorage.getItem(`torvanel.composerDraft:${sid}`), id);
    await until(async () => (await draft()) === typed, "the saved draft", 3000);
    // The box is a scroll area only once its text outgrows its height cap: the web view repaints
    // the edge of a box that can scroll on every frame, for as long as it can.
    const scrolls = () =>
      browser.execute((sel) => {
        const input = document.querySelector(`${sel} [data-composer-input]`);
        return { overflow: getComputedStyle(input).overflowY, taller: input.scrollHeight > input.clientHeight };
      }, view("keys"));
    assert.deepEqual(await scrolls(), { overflow: "hidden", taller: false });
    await box.addValue(" and a long tail".repeat(120));
    await until(async () => (await scrolls()).overflow === "auto", "a scroll area once the text is taller than the box", 3000);
    assert.equal((await scrolls()).taller, true);
    await browser.keys(["Control", "a", "Control"]);
    await browser.keys(["Backspace"]);
    await until(async () => (await box.getValue()) === "" && (await draft()) === null, "the draft's key removed", 3000);
    assert.equal((await scrolls()).overflow, "hidden");
    await inPage((t) => t.views.unmount("keys"));
  });

  test("the queue tray: dragging a prompt reorders the queue; Edit in composer brings back its text and image; no Steer while idle; attachments as chips", async () => {
    const id = await projectColumn("tray");
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    await inPage(
      (t, sid, url) => {
        const s = t.chat.store.getState();
        for (const [n, files] of [["one", []], ["two", [{ mediaType: "image/png", url, filename: "shot.png" }]], ["three", []]])
          s.enqueuePrompt(sid, { id: `q-${n}`, text: `prompt ${n}`, createdAt: 1, files });
      },
      id,
      pixel,
    );
    const shown = () => browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-queued-prompt] .tv-queue-text`)].map((e) => e.textContent), view("tray"));
    await until(async () => (await shown()).length === 3, "the tray", 5000);
    assert.equal(await browser.execute((sel) => !!document.querySelector(`${sel} [data-queued-prompt] img[alt="shot.png"]`), view("tray")), true);
    assert.equal(await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-queued-prompt] button`)].some((b) => b.textContent === "Steer"), view("tray")), false);
    // The third row dropped on the first.
    await browser.execute((sel) => {
      const rows = [...document.querySelectorAll(`${sel} [data-queued-prompt]`)];
      const data = new DataTransfer();
      rows[2].dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: data }));
      rows[0].dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data }));
      rows[0].dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
      rows[2].dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: data }));
    }, view("tray"));
    await until(async () => (await shown()).join() === "prompt three,prompt one,prompt two", "the reordered tray", 3000);
    assert.deepEqual(await inPage((t, sid) => t.chat.store.getState().queuedPrompts[sid].map((q) => q.id), id), ["q-three", "q-one", "q-two"]);
    await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-queued-prompt]`)][2].querySelector("button").click(), view("tray"));
    await until(async () => (await composer("tray").getValue()) === "prompt two", "the text back in the composer", 3000);
    assert.equal(await browser.$(`${view("tray")} [data-attachment="shot.png"]`).isExisting(), true);
    assert.deepEqual(await shown(), ["prompt three", "prompt one"]);
    await inPage((t, sid) => t.chat.store.getState().clearQueuedPrompts(sid), id);
    await browser.keys(["Control", "a", "Control"]);
    await browser.keys(["Backspace"]);
    // A prompt queued with a long text attachment: its words and a chip, inside the window.
    await inPage(
      (t, sid, body) => t.chat.store.getState().enqueuePrompt(sid, { id: "q-file", text: `<file name="log.txt" mediaType="text/plain">\n${body}\n</file>\n\nsummarise the log`, createdAt: 1 }),
      id,
      "log line ".repeat(1000),
    );
    await until(async () => (await shown()).join() === "summarise the log", "the prompt's own words in the tray", 3000);
    const row = await browser.execute((sel) => {
      const el = document.querySelector(`${sel} [data-queued-prompt]`);
      return { chips: [...el.querySelectorAll("[data-queued-chip]")].map((c) => c.textContent), right: el.getBoundingClientRect().right, width: window.innerWidth, raw: el.textContent.includes("<file") };
    }, view("tray"));
    assert.deepEqual({ chips: row.chips, raw: row.raw, inside: row.right <= row.width }, { chips: ["log.txt"], raw: false, inside: true });
    await inPage((t, sid) => t.chat.store.getState().clearQueuedPrompts(sid), id);
    await inPage((t) => t.views.unmount("tray"));
  });

  test("files dragged from outside over the composer show the 'Attach to chat' pill; dropped there they attach", async () => {
    await projectColumn("drop");
    const emit = (event, payload) =>
      inPage(
        (t, ev, p) => {
          const i = window.__TORVANEL_INTERNALS__;
          return i.invoke("plugin:event|emit_to", { target: i.label, event: ev, payload: p });
        },
        event,
        payload,
      );
    const target = `${view("drop")} [data-ai-drop]`;
    await until(() => browser.execute((sel) => document.querySelector(sel) !== null, target), "the composer's drop area", 15000);
    // The host reports the pointer in physical pixels.
    const centre = await browser.execute((sel) => {
      const r = document.querySelector(`${sel} [data-ai-drop]`).getBoundingClientRect();
      const k = window.devicePixelRatio;
      return { x: Math.round((r.left + r.width / 2) * k), y: Math.round((r.top + r.height / 2) * k) };
    }, view("drop"));
    const pill = () => browser.execute((sel) => document.querySelector(`${sel} [data-drop-pill]`)?.textContent ?? null, view("drop"));
    const file = join(project, "notes.txt");
    await emit("torvanel://drag-enter", { paths: [file], position: centre });
    await until(async () => (await pill()) === "Attach to chat", "the pill", 10000);
    await emit("torvanel://drag-over", { position: { x: 2, y: 2 } });
    await until(async () => (await pill()) === null, "no pill away from the composer", 10000);
    await emit("torvanel://drag-drop", { paths: [file], position: { x: 2, y: 2 } });
    await sleep(300);
    assert.equal(await browser.$(`${view("drop")} [data-attachment="notes.txt"]`).isExisting(), false);
    await emit("torvanel://drag-over", { position: centre });
    await until(async () => (await pill()) === "Attach to chat", "the pill again", 10000);
    await emit("torvanel://drag-drop", { paths: [file], position: centre });
    await until(async () => browser.$(`${view("drop")} [data-attachment="notes.txt"]`).isExisting(), "the attached file", 10000);
    assert.equal(await pill(), null);
    await inPage((t) => t.views.unmount("drop"));
  });

  test("Escape in the @ list deletes the trigger; a mention of a name with a blank is quoted", async () => {
    await projectColumn("mention");
    const box = await composer("mention");
    await box.click();
    await browser.keys("go @my".split(""));
    await until(async () => (await textIn("mention")).includes("src/my dir"), "the folder suggestion", 10000);
    await browser.keys(["Escape"]);
    assert.equal(await box.getValue(), "go ");
    await browser.keys("@b.t".split(""));
    await until(async () => (await textIn("mention")).includes("src/my dir/b.ts"), "the file suggestion", 10000);
    await browser.keys(["Enter"]);
    await until(async () => (await box.getValue()) === 'go @"src/my dir/b.ts" ', "the quoted mention", 3000);
    await until(async () => (await textIn("mention")).includes("b.ts"), "the attachment chip", 5000);
    await inPage((t) => t.views.unmount("mention"));
  });

  test("Enter sends: the answer streams into the transcript, a typed <script> stays text, and the turn is stored", async () => {
    await fake.script(MODEL, [{ text: "Streamed answer from the fake.", pieces: 6 }]);
    const id = await projectColumn("turn");
    const box = await composer("turn");
    await box.click();
    await browser.keys("<script>window.tvProbe=1</script> hi".split(""));
    await browser.keys(["Enter"]);
    await until(async () => (await textIn("turn")).includes("Streamed answer from the fake."), "the streamed answer", 45000);
    assert.ok((await textIn("turn")).includes("<script>window.tvProbe=1</script> hi"));
    assert.equal(await browser.execute(() => window.tvProbe ?? null), null);
    assert.equal(await box.getValue(), "");
    // Seen streaming: the footer gives the reply's duration.
    await until(async () => /^\d+s$/.test((await browser.execute((sel) => document.querySelector(`${sel} [data-reply-duration]`)?.textContent ?? "", view("turn"))) || ""), "the reply's duration", 10000);
    await until(
      async () => {
        const stored = await inPage((t, sid) => t.native.sessionLoadMessages(sid), id);
        return Array.isArray(stored) && stored.some((m) => m.role === "assistant" && JSON.stringify(m.parts).includes("Streamed answer"));
      },
      "the stored answer",
      10000,
    );
    await inPage((t) => t.views.unmount("turn"));
  });

  test("typing while a 200 KB one-paragraph reply streams: every key arrives in order, and the reply is drawn as sent", async () => {
    const words = ["stream", "reply", "words", "of", "one", "long", "paragraph", "without", "end", "arrives"];
    let answer = "Begin";
    for (let i = 0; answer.length < 200 * 1024; i++) answer += ` ${words[i % words.length]}${i % 7 === 0 ? "," : ""}`;
    await fake.script(MODEL, [{ text: answer, pieces: 1500, delayMs: 20 }]);
    await projectColumn("typing");
    const box = await composer("typing");
    await box.click();
    await box.addValue("go");
    await browser.keys(["Enter"]);
    const streamed = () => browser.execute((sel) => document.querySelector(`${sel} .tv-row.assistant [data-slot=markdown]`)?.textContent.length ?? 0, view("typing"));
    await until(async () => (await streamed()) > 0, "the reply streaming", 45000);
    const typed = Array.from({ length: 200 }, (_, i) => "abcdefghij klmnopqrstuvwxyz 0123456789"[(i * 7) % 38]).join("");
    await box.addValue(typed);
    const whileTyped = await streamed();
    assert.equal(await box.getValue(), typed);
    assert.ok(whileTyped < answer.length, `the reply was still streaming when the typing ended (${whileTyped} of ${answer.length})`);
    await until(async () => (await streamed()) === answer.length && !(await browser.execute((sel) => !!document.querySelector(`${sel} [data-md-run]`), view("typing"))), "the whole reply", 120000);
    const shown = await browser.execute((sel) => document.querySelector(`${sel} .tv-row.assistant [data-slot=markdown]`).textContent, view("typing"));
    assert.equal(shown, answer);
    assert.equal(await box.getValue(), typed);
    await inPage((t) => t.views.unmount("typing"));
  });

  test("a reply of a list nested 10,000 deep: the window stays, the reply shows its start and the rest as text with a note", async () => {
    await fake.script(MODEL, [{ text: `${"- ".repeat(10000)}deep`, pieces: 20 }]);
    await projectColumn("deep");
    const box = await composer("deep");
    await box.click();
    await box.addValue("go");
    await browser.keys(["Enter"]);
    await until(async () => (await textIn("deep")).includes("deep"), "the reply's end", 45000);
    const note = () => browser.execute((sel) => document.querySelector(`${sel} .tv-row.assistant [data-md-limit]`)?.textContent ?? "", view("deep"));
    await until(async () => (await note()).includes("nested too deeply"), "the note", 10000);
    assert.equal(await browser.execute(() => !!document.querySelector(".render-error")), false);
    // The composer still takes text.
    await box.addValue("still here");
    assert.equal(await box.getValue(), "still here");
    await inPage((t) => t.views.unmount("deep"));
  });

  test("a reply of 100,000 lines: typing shows at once while it arrives; it is folded with Show all, which draws the rest", async () => {
    const answer = Array.from({ length: 100000 }, (_, i) => `line ${i}`).join("\n");
    await fake.script(MODEL, [{ text: answer, pieces: 400, delayMs: 10 }]);
    await projectColumn("lines");
    const box = await composer("lines");
    await box.click();
    await box.addValue("go");
    await browser.keys(["Enter"]);
    await until(async () => (await textIn("lines")).includes("line 10"), "the reply streaming", 45000);
    // Each key shows in the box promptly while the reply arrives and renders.
    let slowest = 0;
    for (const c of "typedwhile") {
      const started = Date.now();
      await box.addValue(c);
      await until(async () => (await box.getValue()).endsWith(c), "the typed key", 5000);
      slowest = Math.max(slowest, Date.now() - started);
    }
    assert.equal(await box.getValue(), "typedwhile");
    assert.ok(slowest < 1500, `a key took ${slowest} ms to show`);
    const showAll = () => browser.$(`${view("lines")} .tv-row.assistant [data-fold] button`);
    await until(async () => (await showAll()).isExisting(), "Show all", 120000);
    assert.equal(await (await showAll()).getText(), "Show all");
    assert.ok(!(await textIn("lines")).includes("line 99999"), "folded: the end is not drawn");
    // Pressed with the real pointer once the button holds still: the list keeps scrolling to
    // the growing reply's end, and a press aimed at where the button was lands elsewhere.
    await realInput(() => browser).clickOn(`${view("lines")} .tv-row.assistant [data-fold] button`);
    // The rest is drawn once the reply has all arrived; on a loaded machine the stream and the
    // drawing of 100,000 lines take their time.
    await until(async () => (await textIn("lines")).includes("line 99999"), "the whole reply", 90000);
    assert.equal(await box.getValue(), "typedwhile");
    await inPage((t) => t.views.unmount("lines"));
  });

  test("three prompts queued with Alt+Enter during a turn each go out in order, one turn each", async () => {
    await fake.script(MODEL, [{ text: "First long answer. ".repeat(30), pieces: 60, delayMs: 100 }, { text: "Answer A." }, { text: "Answer B." }, { text: "Answer C." }]);
    const before = (await fake.requests()).length;
    const id = await projectColumn("queue");
    const box = await composer("queue");
    await box.click();
    await browser.keys("first".split(""));
    await browser.keys(["Enter"]);
    await until(async () => inPage((t, sid) => ["thinking", "streaming"].includes(t.chat.agentMeta(sid)?.status), id), "the running turn", 20000);
    // Element Send Keys focuses the box itself: a click could miss it while the composer
    // slides down under the first message.
    for (const text of ["queued one", "queued two", "queued three"]) {
      await box.addValue(text);
      await browser.keys(["Alt", "Enter", "Alt"]);
      await until(async () => (await box.getValue()) === "", `the composer emptied after queueing "${text}"`, 5000);
    }
    await until(async () => (await textIn("queue")).includes("Up next"), "the queue tray", 5000);
    await until(async () => (await textIn("queue")).includes("Answer C."), "the last queued prompt's answer", 90000);
    await until(async () => !(await browser.$(`${view("queue")} [data-queue-tray]`).isExisting()), "the emptied tray", 5000);
    const users = await inPage((t, sid) => t.chat.messages(sid).filter((m) => m.role === "user").map((m) => m.parts.find((p) => p.type === "text")?.text), id);
    assert.deepEqual(users, ["first", "queued one", "queued two", "queued three"]);
    // One model call per prompt, each ending with that prompt.
    const bodies = (await fake.requests()).slice(before).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
    assert.deepEqual(
      bodies.map((b) => b.messages.at(-1).content),
      ["first", "queued one", "queued two", "queued three"],
    );
    await inPage((t) => t.views.unmount("queue"));
  });

  test("a steer sent while the final answer streams reaches the model in the same turn, and its notice goes", async () => {
    await fake.script(MODEL, [{ text: "An answer that takes a while. ".repeat(20), pieces: 40, delayMs: 100 }, { text: "Took the steer." }]);
    const before = (await fake.requests()).length;
    const id = await projectColumn("late-steer");
    const box = await composer("late-steer");
    await box.click();
    await browser.keys("answer slowly".split(""));
    await browser.keys(["Enter"]);
    const streamed = () => browser.execute((sel) => document.querySelector(`${sel} .tv-row.assistant [data-slot=markdown]`)?.textContent.length ?? 0, view("late-steer"));
    await until(async () => (await streamed()) > 0, "the reply streaming", 45000);
    await box.addValue("go left");
    await browser.keys(["Enter"]);
    await until(async () => (await textIn("late-steer")).includes("Steering the running turn"), "the steer notice", 5000);
    await until(async () => (await textIn("late-steer")).includes("Took the steer."), "the answer to the steer", 60000);
    await until(async () => inPage((t, sid) => t.chat.chatStatus(sid) === "ready", id), "the ended turn", 10000);
    assert.ok(!(await textIn("late-steer")).includes("Steering the running turn"));
    const bodies = (await fake.requests()).slice(before).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
    assert.equal(bodies.length, 2);
    assert.deepEqual(bodies[1].messages.at(-1), { role: "user", content: "go left" });
    assert.deepEqual(await inPage((t, sid) => t.chat.store.getState().queuedPrompts[sid] ?? [], id), []);
    // The steer shows as the user's words between the text before it and the answer to it.
    const order = (viewId) =>
      browser.execute((sel) => {
        const reply = [...document.querySelectorAll(`${sel} .tv-row.assistant`)].at(-1);
        return reply ? [...reply.querySelectorAll("[data-slot=markdown], [data-steer-text]")].map((e) => (e.matches("[data-steer-text]") ? `steer:${e.textContent}` : e.textContent.includes("Took the steer.") ? "answer" : "before")) : [];
      }, view(viewId));
    assert.deepEqual(await order("late-steer"), ["before", "steer:go left", "answer"]);
    // Saved with the reply: a chat opened from the session file shows it in the same place.
    let stored = [];
    await until(
      async () => {
        stored = await inPage((t, sid) => t.native.sessionLoadMessages(sid), id);
        return Array.isArray(stored) && stored.some((m) => m.role === "assistant" && JSON.stringify(m.parts).includes("Took the steer."));
      },
      "the stored reply",
      10000,
    );
    await inPage((t) => t.views.unmount("late-steer"));
    await column("late-steer-reloaded", stored);
    await until(async () => (await order("late-steer-reloaded")).length === 3, "the reloaded reply", 10000);
    assert.deepEqual(await order("late-steer-reloaded"), ["before", "steer:go left", "answer"]);
    await inPage((t) => t.views.unmount("late-steer-reloaded"));
  });

  test("during a tool step Enter steers, and a queued prompt's Steer in the tray steers too: the fake's next request holds both", async () => {
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_wait", name: "run_command", arguments: { command: "sleep 4" } }] }, { text: "Done after the tool." }]);
    const before = (await fake.requests()).length;
    const id = await projectColumn("steer");
    const box = await composer("steer");
    await box.click();
    await box.addValue("run the tool");
    await browser.keys(["Enter"]);
    await until(async () => inPage((t, sid) => t.chat.messages(sid).some((m) => m.parts.some((p) => p.type === "tool-run_command" || p.toolName === "run_command")), id), "the tool step", 30000);
    await box.addValue("steer now");
    await browser.keys(["Enter"]);
    await until(async () => (await textIn("steer")).includes("Steering the running turn"), "the steer notice", 5000);
    await box.addValue("from the tray");
    await browser.keys(["Alt", "Enter", "Alt"]);
    await until(async () => browser.$(`${view("steer")} [data-queued-prompt]`).isExisting(), "the queued prompt", 5000);
    await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-queued-prompt] button`)].find((b) => b.textContent === "Steer").click(), view("steer"));
    await until(async () => (await inPage((t, sid) => (t.chat.store.getState().steerNotices[sid] ?? []).length, id)) === 2, "two steer notices", 5000);
    assert.equal(await browser.$(`${view("steer")} [data-queued-prompt]`).isExisting(), false);
    await until(async () => (await textIn("steer")).includes("Done after the tool."), "the answer after the tool", 40000);
    const bodies = (await fake.requests()).slice(before).filter((r) => r.method === "POST").map((r) => r.body);
    assert.equal(bodies.length, 2);
    assert.ok(!bodies[0].includes("steer now"));
    assert.ok(bodies[1].includes("steer now") && bodies[1].includes("from the tray"), bodies[1]);
    await inPage((t) => t.views.unmount("steer"));
  });

  test("a turn the back end refuses keeps the user message under 'Request failed', and Retry sends it again", async () => {
    await fake.script(MODEL, [{ text: "Answer on the retry." }]);
    const id = await projectColumn("refused");
    // harness_start_turn answers an error.
    await inPage(() => {
      const real = window.__TORVANEL_INTERNALS__.invoke.bind(window.__TORVANEL_INTERNALS__);
      let refused = 0;
      window.__refusedTurns = () => refused;
      globalThis.__host_invoke = async (command, args) => {
        if (command === "harness_start_turn" && refused === 0) {
          refused++;
          throw new Error("turn refused: no slot for this session");
        }
        return real(command, args);
      };
    });
    try {
      const box = await composer("refused");
      await box.addValue("please answer");
      await browser.keys(["Enter"]);
      await until(async () => (await textIn("refused")).includes("Request failed"), "the error card", 20000);
      const shown = await textIn("refused");
      assert.ok(shown.includes("please answer") && shown.includes("turn refused"), shown);
      // The retry goes the ordinary way (the hook cannot carry a turn's event channel).
      await inPage(() => delete globalThis.__host_invoke);
      await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-error-card] button`)].find((b) => b.textContent === "Retry").click(), view("refused"));
      await until(async () => (await textIn("refused")).includes("Answer on the retry."), "the retried answer", 30000);
      assert.equal(await browser.$(`${view("refused")} [data-error-card]`).isExisting(), false);
      const users = await inPage((t, sid) => t.chat.messages(sid).filter((m) => m.role === "user").map((m) => m.parts.find((p) => p.type === "text")?.text), id);
      assert.deepEqual(users, ["please answer"]);
    } finally {
      await inPage(() => delete globalThis.__host_invoke);
      await inPage((t) => t.views.unmount("refused"));
    }
  });

  test("a turn quiet for 150 s shows the stall notice; its Stop ends the turn, keeps the text so far and refocuses the composer", async () => {
    await fake.script(MODEL, [{ text: "Partial text so far.", pieces: 2, holdOpen: true }]);
    const id = await projectColumn("stall");
    const box = await composer("stall");
    await box.click();
    await browser.keys("go on".split(""));
    await browser.keys(["Enter"]);
    await until(async () => (await textIn("stall")).includes("Partial text so far."), "the partial answer", 30000);
    await inPage((t) => t.views.clockAhead(151000));
    try {
      await until(async () => (await textIn("stall")).includes("this turn has stalled"), "the stall notice", 15000);
      const buttons = await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-stall] button`)].map((b) => b.textContent), view("stall"));
      assert.deepEqual(buttons, ["Retry", "Stop"]);
      await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-stall] button`)].find((b) => b.textContent === "Stop").click(), view("stall"));
      await until(async () => inPage((t, sid) => t.chat.chatStatus(sid) === "ready" && t.chat.agentMeta(sid)?.status === "idle", id), "the stopped turn", 10000);
      assert.ok((await textIn("stall")).includes("Partial text so far."));
      assert.equal(await browser.execute(() => document.activeElement?.hasAttribute("data-composer-input") ?? false), true);
    } finally {
      await inPage((t) => t.views.clockAhead(0));
      await inPage((t) => t.views.unmount("stall"));
    }
  });
});

// Last in the file: after the driver's real right-click, its key actions type shifted characters
// unshifted ("@" arrives as "2") for the rest of the session.
describe("the user message's menu", () => {
  test("a user message's context menu copies, edits and reverts; Escape and a press outside close it", async () => {
    await column("menu", [user("u1", "Menu me"), reply("a1", "Answered.")]);
    await until(async () => (await rows("menu")).length === 2, "rows", 5000);
    const { clickOn, pressButton } = realInput(() => browser);
    const menu = "[data-message-menu]";
    const shown = () => browser.$(menu).isExisting();
    const open = async () => {
      await clickOn(`${view("menu")} #msg-u1 [data-user-text]`, 2);
      await until(shown, "the message menu", 5000);
    };
    await open();
    assert.deepEqual(await browser.execute((q) => [...document.querySelectorAll(`${q} [role=menuitem]`)].map((b) => b.textContent), menu), [
      "Copy text",
      "Edit message",
      "Revert to this message",
    ]);
    // The page's own text menu does not open over it.
    assert.equal(await browser.$(".text-menu").isExisting(), false);
    await browser.keys(["Escape"]);
    await until(async () => !(await shown()), "the menu closed by Escape", 5000);
    await open();
    await clickOn(`${view("menu")} #msg-a1 [data-slot=markdown]`);
    await until(async () => !(await shown()), "the menu closed by a press outside", 5000);

    await open();
    await pressButton(menu, "Copy text");
    await until(async () => (await browser.$(`${view("menu")} #msg-u1 [aria-label="Copy message"]`).getAttribute("title")) === "Copied!", "Copied!", 5000);
    assert.equal(await shown(), false);

    await open();
    await pressButton(menu, "Edit message");
    await until(async () => browser.$(`${view("menu")} #msg-u1 .tv-edit textarea`).isExisting(), "the edit box", 5000);
    assert.equal(await browser.$(`${view("menu")} #msg-u1 .tv-edit textarea`).getValue(), "Menu me");
    await browser.keys(["Escape"]);
    await until(async () => !(await browser.$(`${view("menu")} #msg-u1 .tv-edit`).isExisting()), "the edit cancelled", 5000);

    await open();
    await pressButton(menu, "Revert to this message");
    await until(async () => browser.$(`${view("menu")} #msg-u1 [data-restore-dialog]`).isExisting(), "the restore question", 5000);
    await pressButton(`${view("menu")} #msg-u1 [data-restore-dialog]`, "Cancel");
    assert.equal((await rows("menu")).length, 2);
    await inPage((t) => t.views.unmount("menu"));
  });
});
