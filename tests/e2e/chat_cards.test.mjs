// Tool, approval, question and progress cards in the real page, from scripted messages and
// stores through the test handle: hostile tool output stays text, links that are not web
// addresses open nothing, list cards never open, long output is cut, the approval and
// question cards' keys, the task list, the web card's progress line, the changed-files card,
// and "Insert" of a suggested command into a real bash.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const view = (id) => `[data-test-view="${id}"]`;
const mount = (id, name, props) => inPage((t, i, n, p) => t.views.mount(i, n, p), id, name, props);
const unmount = (id) => inPage((t, i) => t.views.unmount(i), id);
const term = (method, ...args) => inPage((t, m, rest) => t.terminal[m](...rest), method, args);
const screen = (leaf) => term("screen", leaf);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const blur = () => browser.execute(() => document.activeElement?.blur?.());

const tool = (name, state, input, output, extra = {}) => ({ type: `tool-${name}`, toolCallId: `c-${name}-${Math.random()}`, state, input, ...(output === undefined ? {} : { output }), ...extra });
const reply = (id, parts) => ({ id, role: "assistant", parts });
const user = (id, text) => ({ id, role: "user", parts: [{ type: "text", text }] });

// A fresh session whose column shows the scripted messages; process groups opened.
// With a mode, the session's permission mode is named first: in "approve-safe" the run bridge
// answers safe calls on its own once it knows the mode.
async function column(viewId, messages, mode = null) {
  const id = await inPage(
    async (t, v, list, m) => {
      const s = t.chat.store.getState();
      const sid = s.newSession();
      if (m) await t.chat.permissionState.writeSessionMode(sid, m);
      t.views.setMessages(sid, list);
      t.views.mount(v, "chatColumn", { sessionId: sid });
      return sid;
    },
    viewId,
    messages,
    mode,
  );
  await until(async () => (await browser.$$(`${view(viewId)} [data-chat-column]`)).length === 1, "the column");
  return id;
}
const openProcesses = (viewId) => browser.execute((sel) => document.querySelectorAll(`${sel} details[data-process]`).forEach((d) => (d.open = true)), view(viewId));

// What a card's output could have made live.
const livePieces = () =>
  browser.execute(() => ({
    probe: window.__probe ?? null,
    scripts: document.querySelectorAll("[data-test-view] script").length,
    imgs: document.querySelectorAll("[data-test-view] [data-ansi-output] img, [data-test-view] [data-tool-card] img").length,
  }));

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title", 30000);
  // The views' handle and the chat's come from different modules, installed in either order.
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.views?.setMessages === "function" && !!window.__torvanelTest?.chat?.store)) === true, "the views' and the chat's handles", 30000);
  await browser.setTimeout({ script: 60000 });
  await until(async () => inPage(() => new Promise((r) => (requestAnimationFrame(() => r(true)), setTimeout(() => r(false), 500)))), "painted frames", 30000);
  await inPage(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
    await t.setPreference("permissionMode", "ask");
  });
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("tool cards", () => {
  test("hostile command output is coloured text and makes no element; a javascript: web result opens nothing; a list card never opens", async () => {
    const stdout = "\x1b[31m<script>window.__probe='script'</script>\x1b[0m plain <img src=x onerror=\"window.__probe='img'\">\n\x1b[1;32mgreen bold\x1b[0m";
    await column("hostile", [
      user("u1", "go"),
      reply("a1", [
        tool("run_command", "output-available", { command: "cat evil" }, { stdout, stderr: "", exit_code: 0 }),
        tool("web_search", "output-available", { query: "x" }, { results: [{ title: "Evil", url: "javascript:window.__probe='link'" }] }),
        tool("list_directory", "output-available", { path: "/tmp" }, { entries: [{ name: "a" }] }),
        { type: "text", text: "Done." },
      ]),
    ]);
    const card = (name) => `${view("hostile")} [data-tool-card="${name}"]`;
    await until(async () => (await browser.$$(card("run_command"))).length === 1, "the command card");
    await openProcesses("hostile");
    assert.match(await textOf(`${card("run_command")} .tv-tool-summary`), /cat evil/);
    await browser.$(`${card("run_command")} .tv-tool-head`).click();
    await until(async () => (await browser.$$(`${card("run_command")} [data-ansi-output]`)).length === 1, "the output view");
    const spans = await browser.execute(
      (sel) => [...document.querySelectorAll(`${sel} .tv-ansi-line span`)].map((s) => [s.textContent, s.style.color, s.style.fontWeight]),
      card("run_command"),
    );
    assert.deepEqual(spans, [
      ["<script>window.__probe='script'</script>", "rgb(187, 0, 0)", ""],
      [" plain <img src=x onerror=\"window.__probe='img'\">", "", ""],
      ["green bold", "rgb(0, 187, 0)", "700"],
    ]);
    assert.equal(await textOf(`${card("run_command")} [data-exit-code]`), "exit 0");

    await browser.$(`${card("web_search")} .tv-tool-head`).click();
    const url = await browser.getUrl();
    const handles = (await browser.getWindowHandles()).length;
    await browser.$(`${card("web_search")} [data-web-source="0"]`).click();
    await sleep(500);
    assert.equal(await browser.getUrl(), url);
    assert.equal((await browser.getWindowHandles()).length, handles);
    assert.deepEqual(await livePieces(), { probe: null, scripts: 0, imgs: 0 });

    const list = await browser.$(`${card("list_directory")} .tv-tool-head`);
    assert.equal(await list.getAttribute("disabled"), "true");
    await browser.execute((sel) => document.querySelector(sel).click(), `${card("list_directory")} .tv-tool-head`);
    assert.equal((await browser.$$(`${card("list_directory")} .tv-tool-body`)).length, 0);
    await unmount("hostile");
  });

  test("output starts cut from 13 lines or 601 characters", async () => {
    const cases = [
      ["12 lines", Array(12).fill("l").join("\n"), false],
      ["13 lines", Array(13).fill("l").join("\n"), true],
      ["600 chars", "x".repeat(600), false],
      ["601 chars", "x".repeat(601), true],
    ];
    for (const [name, stdout, cut] of cases) {
      await mount("cut", "toolCard", { part: tool("run_command", "output-available", { command: "p" }, { stdout, exit_code: 0 }) });
      await browser.$(`${view("cut")} .tv-tool-head`).click();
      await until(async () => (await browser.$$(`${view("cut")} [data-ansi-output]`)).length === 1, `the output of ${name}`);
      const shown = await browser.execute((sel) => !!document.querySelector(`${sel} [data-collapsed]`), view("cut"));
      assert.equal(shown, cut, name);
      if (cut) assert.match(await browser.$(view("cut")).getText(), /Show full output \(\d+ lines\)/);
      await unmount("cut");
    }
  });

  test("formatted views: grep hits marked as text, a SQL table, log lines tinted", async () => {
    await mount("fmt", "toolCard", { part: tool("grep", "output-available", { pattern: "retry" }, { hits: [{ rel: "a.ts", line: 3, text: "<b>Retry</b> then retry" }] }) });
    await browser.$(`${view("fmt")} .tv-tool-head`).click();
    await until(async () => (await browser.$$(`${view("fmt")} mark`)).length === 2, "two marked hits");
    assert.equal(await browser.execute((sel) => document.querySelectorAll(`${sel} b`).length, view("fmt")), 0);
    assert.match(await textOf(view("fmt")), /a\.ts:3 <b>Retry<\/b> then retry.*1 hit · 1 files/);
    await unmount("fmt");
    await mount("fmt", "toolCard", { part: tool("execute_sql", "output-available", { sql: "select 1" }, { fields: [{ name: "id" }, { name: "v" }], rows: [{ id: 1, v: null }, { id: 2, v: { a: 1 } }] }) });
    await browser.$(`${view("fmt")} .tv-tool-head`).click();
    await until(async () => (await browser.$$(`${view("fmt")} table td`)).length === 4, "the table");
    const cells = await browser.execute((sel) => [...document.querySelectorAll(`${sel} table td`)].map((c) => c.textContent), view("fmt"));
    assert.deepEqual(cells, ["1", "null", "2", '{"a":1}']);
    await unmount("fmt");
    await mount("fmt", "toolCard", { part: tool("bash_logs", "output-available", { id: "p1" }, { id: "p1", output: "Error: boom\nwarning: slow\nplain" }) });
    await browser.$(`${view("fmt")} .tv-tool-head`).click();
    await until(async () => (await browser.$$(`${view("fmt")} .tv-log`)).length === 3, "the log lines");
    const tints = await browser.execute((sel) => [...document.querySelectorAll(`${sel} .tv-log`)].map((c) => c.className.split(" ")[1]), view("fmt"));
    assert.deepEqual(tints, ["error", "warning", "muted"]);
    await unmount("fmt");
  });

  test("a 2 MB coloured stdout opens at once: only the lines in view are mounted", async () => {
    const line = "\x1b[33mwarning\x1b[0m build step with a long enough line of output text ";
    const stdout = Array.from({ length: 26000 }, (_, i) => `${line}${i}`).join("\n");
    await mount("big", "toolCard", { part: tool("run_command", "output-available", { command: "make" }, { stdout, exit_code: 0 }) });
    await browser.$(`${view("big")} .tv-tool-head`).click();
    await until(async () => (await browser.$$(`${view("big")} [data-ansi-output]`)).length === 1, "the big output");
    await browser.$(`${view("big")} .tv-collapsible > button`).click();
    const t0 = Date.now();
    await until(async () => (await browser.$(view("big")).getText()).includes("Collapse output"), "expanded");
    const mounted = await browser.execute((sel) => document.querySelectorAll(`${sel} .tv-ansi-line`).length, view("big"));
    assert.ok(mounted < 100, `mounted ${mounted}`);
    assert.ok(Date.now() - t0 < 5000);
    await unmount("big");
  });
});

describe("trace chain", () => {
  test("a process group's calls form chains around an approval-waiting card; hostile output in a node's details makes no element", async () => {
    const hostile = ["\x1b[31m<img src=x onerror=\"window.__probe='chain'\">\x1b[0m", ...Array.from({ length: 9 }, (_, i) => `line ${i + 2}`)].join("\n");
    await column("chain", [
      user("u1", "go"),
      reply("a1", [
        tool("read_file", "output-available", { path: "src/a.ts" }, { content: "export const a = 1;\n" }),
        tool("run_command", "output-available", { command: "cat evil" }, { stdout: hostile, stderr: "", exit_code: 0, duration_ms: 2000 }),
        tool("edit", "output-available", { path: "src/a.ts", old_string: "a = 1", new_string: "a = 2" }, { ok: true }),
        tool("run_command", "approval-requested", { command: "rm -rf build" }, undefined, { approval: { id: "ap-chain" } }),
        tool("grep", "input-available", { query: "retry" }),
        { type: "text", text: "Done." },
      ]),
    ]);
    const chains = `${view("chain")} [data-trace-chain]`;
    await until(async () => (await browser.$$(chains)).length === 2, "two chains");
    await openProcesses("chain");
    const layout = await browser.execute(
      (sel) =>
        [...document.querySelectorAll(`${sel} [data-trace-chain], ${sel} [data-tool-card][data-state="approval-requested"]`)].map((el) =>
          el.matches("[data-trace-chain]")
            ? [el.querySelector("[data-trace-header]").textContent, [...el.querySelectorAll("[data-trace-node]")].map((n) => `${n.querySelector(".tv-trace-primary").textContent} ${n.querySelector(".tv-trace-target")?.textContent ?? ""} | ${n.querySelector("[data-trace-meta]")?.dataset.traceMeta ?? ""}`)]
            : ["card", !!el.closest("[data-trace-chain]"), /rm -rf build.*Waiting for approval below/.test(el.textContent)],
        ),
      view("chain"),
    );
    assert.deepEqual(layout, [
      ["Used 3 tools", ["Read src/a.ts | ", "Run cat evil | 2s · exit 0", "Edit src/a.ts | +1 −1"]],
      ["card", false, true],
      ["Working through 1 step", ["Search retry | running"]],
    ]);

    const run = `${chains} [data-trace-node="run"]`;
    await browser.$(`${run} .tv-trace-row`).click();
    await until(async () => (await browser.$$(`${run} [data-trace-details] .tv-ansi-line`)).length === 8, "eight lines of output");
    assert.equal(await textOf(`${run} [data-trace-more]`), "… 2 more lines");
    await browser.$(`${run} [data-trace-more]`).click();
    await until(async () => (await browser.$$(`${run} [data-trace-details] .tv-ansi-line`)).length === 10, "the whole output");
    const first = await browser.execute((sel) => [...document.querySelectorAll(`${sel} .tv-ansi-line`)][0].textContent, run);
    assert.equal(first, "<img src=x onerror=\"window.__probe='chain'\">");
    await browser.$(`${run} [data-trace-full]`).click();
    await until(async () => (await textOf(`${run} [data-trace-body] [data-command-output] [data-exit-code]`)) === "exit 0", "the full card body");
    await sleep(300);
    assert.equal(await browser.execute((sel) => document.querySelectorAll(`${sel} img`).length, chains), 0);
    assert.deepEqual(await livePieces(), { probe: null, scripts: 0, imgs: 0 });
    await unmount("chain");
  });
});

describe("approval and question cards", () => {
  // Destructive commands: the run bridge never answers those on its own, whatever the mode.
  const approvalMessages = (approvalId, command) => [
    user("u1", "clean"),
    reply("a1", [tool("run_command", "approval-requested", { command }, undefined, { approval: { id: approvalId } })]),
  ];
  const calls = () => browser.execute(() => window.__approvals ?? []);
  // The store's answer is recorded (run bridges install their own responders as sessions open).
  const installResponder = () => inPage((t) => ((window.__approvals = []), t.chat.store.setState({ respondToApproval: (...a) => window.__approvals.push(a) })));

  test("Escape denies; the first answer disables the card and a second key sends nothing", async () => {
    await installResponder();
    await column("appr", approvalMessages("ap1", "rm -rf build"), "ask");
    await until(async () => (await browser.$$(`${view("appr")} [data-approval-card="ap1"]`)).length === 1, "the approval card");
    assert.match(await browser.$(`${view("appr")} [data-risk-text]`).getText(), /^Potentially unsafe — destructive command\.$/);
    assert.match(await textOf(view("appr")), /Waiting for approval below/);
    await blur();
    await browser.keys(["Escape"]);
    await until(async () => (await calls()).length === 1, "the denial");
    await browser.keys(["Enter"]);
    await sleep(300);
    assert.deepEqual(await calls(), [["ap1", false, false, false]]);
    assert.equal(await browser.$(`${view("appr")} [data-approval-card]`).getAttribute("data-answered"), "denied");
    await unmount("appr");
  });

  test("Enter allows outside text fields, and inside one only with Ctrl", async () => {
    await installResponder();
    await column("appr2", approvalMessages("ap2", "rm -rf out"), "ask");
    await until(async () => (await browser.$$(`${view("appr2")} [data-approval-card="ap2"]`)).length === 1, "the approval card");
    // A plain text field of the page (the composer's own keys are its business).
    await browser.execute((sel) => {
      const input = document.createElement("input");
      input.setAttribute("data-probe-field", "");
      Object.assign(input.style, { position: "fixed", left: "10px", bottom: "10px", zIndex: "60" });
      document.querySelector(sel).appendChild(input);
    }, view("appr2"));
    await browser.$("[data-probe-field]").click();
    await browser.keys(["Enter"]);
    await sleep(300);
    assert.deepEqual(await calls(), []);
    await browser.keys(["Control", "Enter"]);
    await until(async () => (await calls()).length === 1, "the allow with Ctrl");
    assert.deepEqual(await calls(), [["ap2", true, false, false]]);
    await unmount("appr2");

    await installResponder();
    await column("appr3", approvalMessages("ap3", "rm -rf dist"), "ask");
    await until(async () => (await browser.$$(`${view("appr3")} [data-approval-card="ap3"]`)).length === 1, "the third card");
    await blur();
    await browser.keys(["Enter"]);
    await until(async () => (await calls()).length === 1, "Enter outside a field");
    assert.deepEqual(await calls(), [["ap3", true, false, false]]);
    await unmount("appr3");
  });

  test("Always allow this action answers with the always flag", async () => {
    await installResponder();
    await column("appr4", approvalMessages("ap4", "rm -rf tmp"), "ask");
    await until(async () => (await browser.$$(`${view("appr4")} [data-approval-card="ap4"]`)).length === 1, "the card");
    await browser.$(`${view("appr4")} [aria-label="Allow more broadly"]`).click();
    await browser.$(`${view("appr4")} [role=menuitem]:nth-child(2)`).click();
    await until(async () => (await calls()).length === 1, "the answer");
    assert.deepEqual(await calls(), [["ap4", true, false, true]]);
    await unmount("appr4");
  });

  test("question card: the recommended option, submit jumps to the open question, digits pick, Enter in the last custom field", async () => {
    const sid = await column("q", [user("u1", "ask me")]);
    await inPage(
      (t, s) => {
        window.__answer = null;
        void t.chat.questions
          .getState()
          .ask(s, {
            questions: [
              { id: "q1", question: "Which **base**?", options: [{ label: "Alpha" }, { label: "Beta (Recommended)" }] },
              { id: "q2", question: "Which size?", options: [{ label: "Small" }, { label: "Large" }] },
              { id: "q3", question: "Anything else?" },
            ],
          })
          .then((r) => (window.__answer = r));
      },
      sid,
    );
    const card = `${view("q")} [data-question-card]`;
    await until(async () => (await browser.$$(card)).length === 1, "the question card");
    const labels = await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-option]`)].map((o) => [o.querySelector("[data-option-label]").textContent, o.getAttribute("aria-checked"), o.textContent.includes("Recommended")]), card);
    assert.deepEqual(labels, [["Alpha", "false", false], ["Beta", "true", true]]);
    // To the last question, answer it, submit: question 2 is still open.
    const at = (n) => until(async () => (await browser.$(card).getAttribute("data-at")) === String(n), `question ${n + 1} shown`);
    await browser.$(`${card} [aria-label="Question 3"]`).click();
    await at(2);
    await browser.$(`${card} textarea`).setValue("no");
    await browser.$(`${card} [data-submit]`).click();
    await until(async () => (await browser.$(card).getAttribute("data-at")) === "1", "the jump to question 2");
    assert.equal(await browser.execute(() => window.__answer), null);
    // Back on the last question, Enter in its field does not send while question 2 is open.
    await browser.$(`${card} [aria-label="Question 3 (answered)"]`).click();
    await at(2);
    await browser.$(`${card} textarea`).click();
    await browser.keys(["Enter"]);
    await sleep(300);
    assert.equal(await browser.execute(() => window.__answer), null);
    // A digit outside a field picks on question 2 and moves on.
    await browser.$(`${card} [aria-label="Question 2"]`).click();
    await at(1);
    await blur();
    await browser.keys(["2"]);
    await until(async () => (await browser.$(card).getAttribute("data-at")) === "2", "the move to question 3");
    await browser.$(`${card} textarea`).click();
    await browser.keys(["Enter"]);
    await until(async () => (await browser.execute(() => window.__answer)) !== null, "the answers");
    const answer = await browser.execute(() => window.__answer);
    assert.deepEqual(answer.answers, [
      { id: "q1", selected: ["Beta (Recommended)"] },
      { id: "q2", selected: ["Large"] },
      { id: "q3", selected: [], custom: "no" },
    ]);
    await unmount("q");
  });
});

describe("cards over a long chat", () => {
  // Enough turns that the transcript fills its part of the column down to the cards.
  const longChat = () => Array.from({ length: 8 }, (_, i) => [user(`lu${i}`, `message ${i}`), reply(`la${i}`, [{ type: "text", text: `answer ${i}` }])]).flat();
  const input = realInput(() => browser);
  const boxes = (sel, parts) =>
    browser.execute(
      (q, names) => {
        const card = document.querySelector(q);
        return names.map((n) => {
          const r = (n === "" ? card : card?.querySelector(n))?.getBoundingClientRect();
          return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null;
        });
      },
      sel,
      parts,
    );
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  test("the question card's header is its own from the second question on; a long scope wraps beside Copy scope", async () => {
    const sid = await column("long-q", longChat());
    await inPage(
      (t, s) =>
        void t.chat.questions.getState().ask(s, {
          questions: [
            { id: "q1", question: "Which base?", options: [{ label: "Alpha" }, { label: "Beta" }] },
            { id: "q2", question: "Which size?", header: "Size", options: [{ label: "Small" }, { label: "Large" }] },
          ],
        }),
      sid,
    );
    const card = `${view("long-q")} [data-question-card]`;
    await input.clickOn(`${card} [aria-label="Question 2"]`);
    await until(async () => (await browser.$(card).getAttribute("data-at")) === "1", "question 2");
    const [head, transcript] = [...(await boxes(card, [".tv-wait-head"])), (await boxes(`${view("long-q")} [data-transcript]`, [""]))[0]];
    assert.ok(transcript.bottom <= head.top + 0.5, `the transcript (to ${transcript.bottom}) ends above the card (at ${head.top})`);
    for (const x of [head.left + 8, (head.left + head.right) / 2, head.right - 8])
      assert.equal(await input.hitIs(card, { x, y: (head.top + head.bottom) / 2 }), "top", `the header at x=${x}`);
    await unmount("long-q");

    const sid2 = await column("long-p", longChat());
    const scope = `run_command:${"/very/long/folder".repeat(12)}/build.sh --with --many --flags`;
    await inPage((t, s, sc) => void t.chat.approvals.getState().raise({ sessionId: s, scope: sc, message: "Run the build?" }), sid2, scope);
    const permission = `${view("long-p")} [data-permission-card]`;
    await until(async () => (await browser.$$(permission)).length === 1, "the permission card");
    const [code, copy] = await boxes(permission, [".tv-scope code", ".tv-scope button"]);
    assert.ok(!overlap(code, copy), `the scope ${JSON.stringify(code)} stays clear of Copy scope ${JSON.stringify(copy)}`);
    assert.equal(await input.hitIs(`${permission} .tv-scope code`, { x: code.left + 4, y: code.top + 4 }), "top");
    await unmount("long-p");
  });

  test("Copy command takes no caption over the card and says Copied", async () => {
    await column("long-a", [...longChat(), user("u1", "clean"), reply("a1", [tool("run_command", "approval-requested", { command: "rm -rf build" }, undefined, { approval: { id: "lap" } })])], "ask");
    const card = `${view("long-a")} [data-approval-card="lap"]`;
    await until(async () => (await browser.$$(card)).length === 1, "the approval card");
    if (await browser.$(`${card} .tv-wait-head [aria-label="Expand"]`).isExisting()) await input.clickOn(`${card} .tv-wait-head [aria-label="Expand"]`);
    const button = `${card} [data-copy-button]`;
    await until(async () => (await browser.$$(button)).length === 1, "Copy command");
    const b = (await boxes(button, [""]))[0];
    await input.pointer((b.left + b.right) / 2, (b.top + b.bottom) / 2, 0);
    await sleep(600);
    assert.equal(await browser.execute(() => document.querySelectorAll(".button-caption").length), 0);
    await input.clickOn(button);
    await until(async () => (await textOf(button)) === "Copied", "Copied");
    await until(async () => (await textOf(button)) === "Copy command", "the label back", 5000);
    await unmount("long-a");
  });
});

describe("progress cards", () => {
  test("tasks: nine completed and one pending", async () => {
    const sid = await column("tasks", [user("u1", "plan")]);
    await inPage(
      (t, s) =>
        t.chat.todos.getState().setTodos(s, [...Array.from({ length: 9 }, (_, i) => ({ title: `done ${i}`, status: "completed" })), { title: "still to do", status: "pending" }]),
      sid,
    );
    await until(async () => (await browser.$$(`${view("tasks")} [data-task-list] li`)).length === 4, "the task rows");
    const rows = await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-task-list] li`)].map((l) => l.textContent), view("tasks"));
    assert.deepEqual(rows, ["still to do", "done 0", "done 1", "Show 7 more completed"]);
    await unmount("tasks");
  });

  test("web card progress line: 0.08 with no source, 1 − 0.7^N after", async () => {
    for (const [sources, want] of [
      [[], 0.08],
      [[{ url: "https://a.test" }, { url: "https://b.test" }], 0.51],
    ]) {
      await mount("web", "webSearch", { query: "q", sources, searching: true });
      const got = await browser.$(`${view("web")} [data-progress]`).getAttribute("data-progress");
      assert.ok(Math.abs(Number(got) - want) < 1e-4, `${got} vs ${want}`);
      await unmount("web");
    }
  });

  test("changed files: totals per folder", async () => {
    await column("changed", [
      user("u1", "write"),
      reply("a1", [
        tool("write_file", "output-available", { path: "src/a.ts", content: "1\n2\n3" }, { ok: true }),
        tool("edit", "output-available", { path: "src/b.ts", old_string: "x", new_string: "y" }, { ok: true }),
        tool("write_file", "output-available", { path: "README.md", content: "r" }, { ok: true }),
        { type: "text", text: "Wrote them." },
      ]),
    ]);
    await until(async () => (await browser.$$(`${view("changed")} [data-changed-files]`)).length === 1, "the changed-files card");
    const folders = await browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-folder]`)].map((f) => f.querySelector("button").textContent), view("changed"));
    assert.deepEqual(folders, ["src +4 −1", ". +1 −0"]);
    assert.match(await textOf(`${view("changed")} [data-changed-files]`), /3 changed files\s*\+5\s*−1/);
    await unmount("changed");
  });
});

describe("suggested commands", () => {
  test("Insert of two lines sits in bash's line editor and runs nothing; with bracketed paste off nothing is written", async () => {
    const marker = join(home.home, "inserted");
    await term("mount", "ins", true);
    await until(async () => /[$#]/.test(await screen("ins")), "the bash prompt", 20000);
    await term("submit", "ins", "echo shell-$BASH_VERSINFO");
    await until(async () => /^shell-[45]$/m.test(await screen("ins")), "bash in the pane");
    await term("type", "ins", "\x0c");
    await inPage((t) => t.views.routeRunTo("ins"));
    const part = tool("suggest_command", "output-available", { intent: "make files" }, { command: `touch ${marker}-a\ntouch ${marker}-b`, explanation: "Two files." });
    await mount("sug", "toolCard", { part });
    await browser.$(`${view("sug")} .tv-tool-head`).click();
    const insert = await browser.$(`${view("sug")} [aria-label="Insert into active terminal"]`);
    await insert.click();
    await until(async () => (await insert.getText()) === "Inserted", "the Inserted mark");
    await until(async () => (await screen("ins")).includes(`touch ${marker}-b`), "both lines in the line editor");
    await sleep(500);
    assert.equal(existsSync(`${marker}-a`), false);
    assert.equal(existsSync(`${marker}-b`), false);
    await term("type", "ins", "\x03");
    await unmount("sug");

    await term("submit", "ins", "bind 'set enable-bracketed-paste off'; echo bp-off");
    await until(async () => /^bp-off$/m.test(await screen("ins")), "bracketed paste off");
    await sleep(300);
    const before = await screen("ins");
    await mount("sug2", "toolCard", { part });
    await browser.$(`${view("sug2")} .tv-tool-head`).click();
    await browser.$(`${view("sug2")} [aria-label="Insert into active terminal"]`).click();
    await until(async () => (await browser.$$(`${view("sug2")} [data-insert-refused]`)).length === 1, "the reason");
    assert.match(await browser.$(`${view("sug2")} [data-insert-refused]`).getText(), /bracketed paste is off/);
    await sleep(300);
    assert.equal(await screen("ins"), before);
    assert.equal(existsSync(`${marker}-a`), false);
    await unmount("sug2");
    await term("dispose", "ins");
  });
});
