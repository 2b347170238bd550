// Taking a turn back and paging through its versions, and the Session Context panel, in the
// real app against the fake provider: "Revert" on a user message puts back the file its turn
// changed; a twice-edited message pages its versions from the reply's footer; "AI Context"
// in the empty side pane's picker opens the panel, which shows how full the context is.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;

const call = (body, ...args) => pageValue(browser, body, ...args);
const input = realInput(() => browser);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(project, "notes.txt"), "original\n");
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.getTitle()) === "Torvanel", "the page title", 30000);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat runtime", 30000);
  await browser.setTimeout({ script: 60000 });
  await useFakeModel(browser, fake.url, MODEL, "approve-safe");
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

// A new chat in the project's space (its worktree the project folder), shown in the column.
const projectChat = () =>
  call((t, root) => {
    const s = t.chat.store.getState();
    const id = s.newSession();
    s.setSessionWorktree(id, root, null);
    s.switchSession(id);
    return id;
  }, project);

const messages = (id) => call((t, sid) => t.chat.messages(sid).map((m) => ({ id: m.id, role: m.role })), id);
const settled = (id, what, approve = false) =>
  until(
    async () => {
      if (approve)
        await call((t) => {
          for (const p of Object.values(t.chat.approvals.getState().pending)) void t.chat.approvals.getState().approve(p.id);
        });
      const status = await call((t, sid) => t.chat.chatStatus(sid), id);
      return (status === "ready" || status === "error") && (await messages(id)).at(-1)?.role === "assistant";
    },
    what,
    45000,
  );
const shownText = (sel) => browser.execute((q) => [...document.querySelectorAll(q)].map((e) => e.textContent.trim()), sel);

describe("turn journal and versions", () => {
  test("Revert on a user message puts back the file its turn changed", async () => {
    await fake.script(MODEL, [{ fixture: "openai_project_write" }, { text: "Updated the notes." }]);
    const id = await projectChat();
    assert.equal(await call((t) => t.chat.runtime.sendMessage("Update the notes")), true);
    await settled(id, "the tool turn", true);
    assert.equal(readFileSync(join(project, "notes.txt"), "utf8"), "changed by the agent\n");

    await input.clickOn('.tv-row.user [aria-label="Revert to this message"]');
    await until(() => browser.execute(() => !!document.querySelector("[data-restore-dialog]")), "the restore dialog");
    const box = await shownText("[data-restore-dialog] label");
    assert.match(box.join(""), /Revert file changes/);
    await input.clickOn("[data-restore-dialog] button:last-of-type");
    const notes = () => {
      try {
        return readFileSync(join(project, "notes.txt"), "utf8");
      } catch {
        return null; // between the restore's removal and its write
      }
    };
    await until(() => notes() === "original\n", "the file put back", 15000);
    await until(async () => (await messages(id)).length === 0, "the messages from the reverted one on removed", 15000);
  });

  test("after two edits the reply's footer pages the versions and shows the earlier texts", async () => {
    await fake.script(MODEL, [{ text: "Answer one." }, { text: "Answer two." }, { text: "Answer three." }]);
    const id = await projectChat();
    assert.equal(await call((t) => t.chat.runtime.sendMessage("Question one")), true);
    await settled(id, "the first answer");
    const answered = (text) =>
      until(
        async () => {
          const status = await call((t, sid) => t.chat.chatStatus(sid), id);
          const last = await call((t, sid) => {
            const m = t.chat.messages(sid).at(-1);
            return m?.role === "assistant"
              ? m.parts
                  .filter((p) => p.type === "text")
                  .map((p) => p.text)
                  .join("")
              : "";
          }, id);
          return status === "ready" && last.includes(text);
        },
        `the answer "${text}"`,
        45000,
      );
    await answered("Answer one.");
    for (const [text, answer] of [
      ["Question two", "Answer two."],
      ["Question three", "Answer three."],
    ]) {
      const [user] = await messages(id);
      assert.equal(await call((t, sid, mid, next) => t.chat.runtime.editMessage(sid, mid, next), id, user.id, text), true);
      await answered(answer);
    }
    await until(async () => (await shownText("[data-version-position]")).join() === "3 / 3", "three versions", 15000);
    await input.clickOn('[data-version-nav] [aria-label="Previous version"]');
    await until(async () => (await shownText("[data-version-position]")).join() === "2 / 3", "the second version");
    assert.deepEqual(await shownText("[data-user-text]"), ["Question two"]);
    assert.match((await shownText(".tv-assistant")).join(), /Answer two\./);
    await input.clickOn('[data-version-nav] [aria-label="Next version"]');
    await until(async () => (await shownText("[data-version-position]")).join() === "3 / 3", "back to the newest");
    assert.match((await shownText(".tv-assistant")).join(), /Answer three\./);
  });
});

describe("session context panel", () => {
  test("AI Context in the empty side pane opens the panel; the context used is estimated until a turn reports it", async () => {
    await fake.script(MODEL, [{ text: "Short reply." }]);
    const id = await projectChat();
    assert.equal(await call((t) => t.chat.runtime.sendMessage("Count my words please")), true);
    await settled(id, "the estimate turn");
    await input.clickOn('[aria-label="Open side pane"]');
    await input.clickOn('[data-panel-action="context"]');
    await until(() => browser.execute(() => !!document.querySelector("[data-context-panel]")), "the context panel", 15000);
    const chars = "Count my words please".length + "Short reply.".length;
    const estimate = Math.ceil(chars / 4);
    await until(async () => (await shownText("[data-context-used]")).join().startsWith(`${estimate} /`), `the estimate ${estimate}`, 15000);
  });

  test("a turn reporting 250,000 input tokens on an endpoint of 1,000,000 shows 25 %", async () => {
    await call(
      async (t, url, model) => {
        await t.setPreference("customEndpoints", [
          {
            id: "big",
            name: "Big",
            baseURL: url,
            modelId: model,
            contextLimit: 1000000,
          },
        ]);
        t.chat.store.getState().setSelectedModelId("compat-big");
      },
      fake.url,
      MODEL,
    );
    await fake.script(MODEL, [{ text: "A long context.", usage: { input: 250000, output: 5 } }]);
    const id = await call((t) => t.chat.store.getState().activeSessionId);
    assert.equal(await call((t) => t.chat.runtime.sendMessage("Again")), true);
    await settled(id, "the reported turn");
    const seen = async () => ({
      percent: await browser.execute(() => document.querySelector("[data-context-percent]")?.getAttribute("data-context-percent")),
      meta: await call((t, sid) => {
        const m = t.chat.agentMeta(sid);
        return {
          lastInputTokens: m.lastInputTokens,
          lastModelId: m.lastModelId,
          error: m.error,
        };
      }, id),
      last: await call((t, sid) => JSON.stringify(t.chat.messages(sid).at(-1)?.parts ?? []).slice(0, 300), id),
    });
    await until(async () => (await seen()).percent === "25", "25 %", 15000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await seen())}`);
    });
    assert.match((await shownText("[data-context-used]")).join(), /^250k \/ 1\.00M$/);
    await call((t) => t.chat.store.getState().setSelectedModelId("ollama-local"));
  });
});

describe("memory", () => {
  const EXTRACTOR = "You extract durable memories";
  const bodies = async (since) =>
    (await fake.requests())
      .slice(since)
      .filter((r) => r.method === "POST")
      .map((r) => r.body);

  test("a finished turn is read for memories (redacted); they survive a reload and reach the next turn", async () => {
    // Memory starts off in the test home; the page reads the flag when it starts.
    await call((t) => t.native.harnessMemorySetEnabled(true));
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the page with memory on", 30000);
    await useFakeModel(browser, fake.url, MODEL, "approve-safe");
    const before = (await fake.requests()).length;
    const memory = [
      {
        kind: "preference",
        title: "Package manager",
        content: "The user installs packages with pnpm.",
        tags: ["pnpm"],
        importance: 0.8,
      },
    ];
    await fake.script(MODEL, [
      {
        text: `Understood: from now on every install in this project uses pnpm, never npm or yarn. ${"I will keep that in mind for the lockfile, the scripts and the CI setup as well. ".repeat(3)}`,
      },
      {
        text: `Here is what is worth keeping:\n\`\`\`json\n${JSON.stringify(memory)}\n\`\`\``,
      },
    ]);
    const id = await projectChat();
    const key = "sk-" + "a1b2c3d4e5".repeat(4);
    assert.equal(await call((t, text) => t.chat.runtime.sendMessage(text), `Please always use pnpm for installs here. My token is ${key} by the way.`), true);
    await settled(id, "the remembered turn");
    const stored = () => call(async (t) => ((await t.native.harnessMemoryGetState())?.items ?? []).map((i) => i.title));
    await until(async () => (await stored()).includes("Package manager"), "the extracted memory", 20000);
    const extraction = (await bodies(before)).find((b) => b.includes(EXTRACTOR));
    assert.ok(extraction, "the extraction call");
    assert.ok(!extraction.includes(key), "the key never reaches the extraction model");
    assert.match(extraction, /Last user request:/);

    await call((t) => t.chat.store.getState().flushPersist());
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the reloaded page", 30000);
    await useFakeModel(browser, fake.url, MODEL, "approve-safe");
    assert.ok((await stored()).includes("Package manager"));

    const next = (await fake.requests()).length;
    await fake.script(MODEL, [{ text: "You use pnpm." }]);
    const again = await projectChat();
    // The store hydrates at start; a turn sent before that carries no block, so wait for it.
    await until(
      async () => {
        assert.equal(await call((t) => t.chat.runtime.sendMessage("Which package manager should the scripts call?")), true);
        await settled(again, "the informed turn");
        return (await bodies(next)).some((b) => b.includes("<remembered-context>") && b.includes("Package manager"));
      },
      "a request with the remembered context",
      30000,
    );
  });
});

describe("selection button", () => {
  test("a selection in a terminal pane floats Ask Torvanel, which attaches it to the chat", async () => {
    const leaf = await call((t, cwd) => {
      const id = t.workbench.tabs.getState().newTab(cwd);
      const tab = t.workbench.tabs.getState().tabs.find((x) => x.id === id);
      const walk = (n) => (n.kind === "leaf" ? [n.id] : n.children.flatMap(walk));
      return String(walk(tab.paneTree)[0]);
    }, project);
    const screen = () => call((t, l) => t.terminal.screen(l), leaf);
    await until(async () => /[$#] ?$/m.test(await screen()), "a prompt", 20000);
    await call((t, l) => t.terminal.type(l, "clear; echo zq-selected-line\r"), leaf);
    await until(async () => (await screen()).split("\n")[0].startsWith("zq-selected-line"), "the output on the first row", 15000);
    const pane = `[data-pane-leaf="${leaf}"] .xterm-screen`;
    const box = await until(async () => {
      const b = await input.boxOf(pane);
      return b && b.width > 0 ? b : null;
    }, "the terminal drawn");
    const open = () => browser.execute(() => document.querySelector("[data-selection-ask]")?.getAttribute("data-state") === "open");
    // A triple click selects the row; a loaded machine may take the three presses for fewer.
    await until(
      async () => {
        await input.pointer(box.left + 30, box.top + 6, 3);
        return until(open, "the button", 3000).catch(() => false);
      },
      "the button over the selection",
      20000,
    );
    // The composer takes the selection at once; the store is watched for what arrives.
    await call((t) => {
      window.__attached = [];
      window.__stopWatch = t.chat.store.subscribe((s, prev) => {
        if (s.pendingSelections.length > prev.pendingSelections.length) window.__attached.push(...s.pendingSelections.slice(prev.pendingSelections.length));
      });
    });
    await input.clickOn("[data-selection-ask]");
    const [attached] = await until(
      async () => {
        const list = await browser.execute(() => window.__attached);
        return list.length ? list : null;
      },
      "the attached selection",
      10000,
    );
    await browser.execute(() => window.__stopWatch());
    assert.equal(attached.source, "terminal");
    assert.match(attached.text, /zq-selected-line/);
    await until(() => browser.execute(() => document.querySelector("[data-selection-ask]")?.getAttribute("data-state") === "closed"), "the button closed");
  });
});

describe("checkpoints", () => {
  test("snapshot, list, restore and delete through the page's rows; 300,000 characters come back whole", async () => {
    const path = join(project, "big.txt");
    const big = "0123456789".repeat(30000);
    writeFileSync(path, big);
    const id = await call((t, p) => t.native.checkpointSnapshot("ck-session", [p]), path);
    assert.equal(typeof id, "string");
    const listed = await call((t) => t.native.checkpointList("ck-session"));
    // The size counts the checkpoint's own record too.
    assert.deepEqual(
      listed.map((c) => [c.id, c.file_count, c.total_bytes >= 300000]),
      [[id, 1, true]],
    );
    writeFileSync(path, "overwritten");
    await call((t, cid) => t.native.checkpointRestore("ck-session", cid), id);
    assert.equal(readFileSync(path, "utf8"), big);
    await call((t, cid) => t.native.checkpointDelete("ck-session", cid), id);
    assert.deepEqual(await call((t) => t.native.checkpointList("ck-session")), []);
  });
});
