// The page's tool executor in the real app on a project folder: a scripted model turn's
// gui_control opens a terminal tab and its answer reaches the model; the other forwarded tools
// (open_file, execute_sql on the workspace database, lsp through the real TypeScript server,
// the blackboard, call_connector) answer a scripted turn without the back end waiting out its
// limit; a model's browser actions on a real page come back in the page's shape with its meter; a forwarded call of a run without a turn is answered by the "main" window only when two
// are open; the executor's own file, search, shell and MCP rows, called as the turn runtime
// calls them, work on the real files through the real back end and a real MCP server, and refuse
// a path outside the project, a FIFO and a link to a key.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { answerTo, answerValue, closeAll, EVERYTHING_SERVER as EVERYTHING, openApp, pageValue, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
const source = process.env.TORVANEL_SOURCE_DIR ?? process.cwd();
const serverBin = join(source, "tests/modules/lsp/servers/node_modules/.bin");
let xvfb, driver, browser, home, project, fake, chatId;

const call = (body, ...args) => pageValue(browser, body, ...args);

// One executor row with the context the turn runtime gives a project chat's tool call.
const tool = (name, args) =>
  call(
    (t, name, args, root, id) => t.chat.tools.execute({ tool: name, args, workspaceRoot: root, cwd: root, sessionId: id, uiSessionId: id, callId: `c-${name}` }),
    name,
    args,
    project,
    chatId,
  );

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  mkdirSync(join(project, "node_modules/dep"), { recursive: true });
  writeFileSync(join(project, "src/a.ts"), "export const needle = 1;\n");
  writeFileSync(join(project, "node_modules/dep/index.js"), "needle\n");
  writeFileSync(join(project, "package.json"), '{ "name": "project", "private": true }\n');
  writeFileSync(join(project, "tsconfig.json"), '{ "compilerOptions": { "strict": true, "noEmit": true } }\n');
  writeFileSync(join(project, "src/math.ts"), "export function addNumbers(a: number, b: number): number {\n  return a + b;\n}\n");
  writeFileSync(join(project, "src/use.ts"), 'import { addNumbers } from "./math";\nexport const three = addNumbers(1, 2);\n');
  mkdirSync(join(home.home, ".ssh"));
  writeFileSync(join(home.home, ".ssh/id_ed25519"), "PRIVATE KEY\n");
  symlinkSync(join(home.home, ".ssh"), join(project, "keys"));
  // A stand-in semantic search command on the app's PATH: it prints its arguments one a line,
  // and fails for a question about a fallback.
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "torvgrep"), '#!/bin/sh\ncase "$1" in *fallback*) exit 1;; esac\nprintf \'%s\\n\' "$@"\n');
  chmodSync(join(bin, "torvgrep"), 0o755);
  home.env.PATH = `${bin}:${serverBin}:${process.env.PATH}`;
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "approve-safe");
  await call((t) => t.setPreference("lspActivation", { typescript: "enabled" }));
  chatId = await call((t, root) => {
    const s = t.chat.store.getState();
    const id = s.newSession();
    s.setSessionWorktree(id, root, null);
    s.switchSession(id);
    return id;
  }, project);
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

// Sends `message` and approves what the turn asks for (opening a tab is not a safe action) until
// it is done; `watch` sees the run state at each look. Answers the model requests the turn made.
async function runTurn(message, watch = () => {}) {
  const sentAt = (await fake.requests()).length;
  assert.equal(await call((t, message) => t.chat.runtime.sendMessage(message), message), true);
  await until(
    async () => {
      watch(await call((t, id) => t.chat.agentMeta(id), chatId));
      await call((t) => {
        for (const p of Object.values(t.chat.approvals.getState().pending)) void t.chat.approvals.getState().approve(p.id);
      });
      const status = await call((t, id) => t.chat.chatStatus(id), chatId);
      const last = await call((t, id) => t.chat.messages(id).at(-1)?.role ?? null, chatId);
      return (status === "ready" || status === "error") && last === "assistant";
    },
    "the turn to finish",
    90000,
  ).catch(async (e) => {
    const state = await call((t, id) => ({ status: t.chat.chatStatus(id), meta: t.chat.agentMeta(id), messages: t.chat.messages(id) }), chatId);
    throw new Error(`${e.message}: ${JSON.stringify(state).slice(0, 3000)}`);
  });
  return (await fake.requests()).slice(sentAt).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
}

describe("the page's tool executor", () => {
  test("a model's gui_control open_terminal opens a terminal tab and the model reads the answer", async () => {
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_term", name: "gui_control", arguments: { action: "open_terminal" } }] }, { text: "The terminal is open." }]);
    const terminals = () => call((t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "terminal").length);
    const before = await terminals();
    const bodies = await runTurn("Open a terminal");
    assert.equal(await terminals(), before + 1);
    assert.ok(answerTo(bodies, "call_term")?.includes("Opened new terminal session"), JSON.stringify(bodies.at(-1).messages));
    const shown = JSON.stringify(await call((t, id) => t.chat.messages(id).map((m) => m.parts), chatId));
    assert.ok(shown.includes("Opened new terminal session") && shown.includes("The terminal is open."), shown);
  });

  test("a model's open_file, execute_sql, lsp, blackboard and call_connector calls are answered by the page, none by the back end's time limit", async () => {
    await fake.script(MODEL, [
      { toolCalls: [{ id: "call_open", name: "gui_control", arguments: { action: "open_file", path: "src/a.ts" } }] },
      {
        toolCalls: [
          { id: "call_sql", name: "execute_sql", arguments: { sql: "SELECT 40 + 2 AS answer, 'rows' AS kind" } },
          { id: "call_lsp", name: "lsp", arguments: { operation: "definition", path: "src/use.ts", line: 2, character: 22 } },
          { id: "call_post", name: "blackboard_write", arguments: { title: "Plan", content: "Use the math helper." } },
          { id: "call_conn", name: "call_connector", arguments: { provider: "github", endpoint: "/user" } },
        ],
      },
      { toolCalls: [{ id: "call_read", name: "blackboard_read", arguments: {} }] },
      { text: "All answered." },
    ]);
    // Every step the chat shows, recorded in the page as it changes: a look now and then can
    // miss a step as short as opening a file.
    await call((t, id) => {
      const seen = [];
      window.__shownSteps = seen;
      window.__stopShownSteps?.();
      window.__stopShownSteps = t.chat.store.subscribe((s) => {
        const step = s.sessionAgentMeta[id]?.step;
        if (step && seen.at(-1) !== step) seen.push(step);
      });
    }, chatId);
    const startedAt = Date.now();
    const bodies = await runTurn("Use the page's tools");
    const took = Date.now() - startedAt;
    const steps = await call(() => {
      window.__stopShownSteps?.();
      return window.__shownSteps;
    });
    assert.ok(steps.includes("Opening a.ts"), JSON.stringify(steps));

    const editors = await call((t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "editor").map((x) => ({ path: x.path, preview: x.preview })));
    assert.ok(editors.some((e) => e.path === join(project, "src/a.ts") && e.preview === false), JSON.stringify(editors));
    assert.ok(answerTo(bodies, "call_open")?.includes(`Opened ${join(project, "src/a.ts")} in editor`), answerTo(bodies, "call_open"));

    const sql = answerValue(bodies, "call_sql");
    assert.deepEqual(
      { rows: sql?.rows, fields: sql?.fields },
      { rows: [{ answer: 42, kind: "rows" }], fields: [{ name: "answer" }, { name: "kind" }] },
      `execute_sql answered: ${answerTo(bodies, "call_sql")}`,
    );
    assert.match(answerValue(bodies, "call_lsp"), /^Definitions \(1\):\n- src\/math\.ts:1:17$/);
    const notes = answerValue(bodies, "call_read");
    assert.deepEqual(
      notes.map((n) => [n.title, n.content]),
      [["Plan", "Use the math helper."]],
    );
    assert.deepEqual(answerValue(bodies, "call_conn"), { acknowledged: true, provider: "github", endpoint: "/user", message: "Client connector dispatched for github" });
    // Each answer came from the page: none is the back end's time-out text, and the turn took
    // less than one forwarded call's limit.
    for (const id of ["call_open", "call_sql", "call_lsp", "call_post", "call_conn", "call_read"]) assert.doesNotMatch(answerTo(bodies, id) ?? "", /timed out or was cancelled/);
    assert.ok(took < 60000, `the turn took ${took} ms`);
  });

  test("a model's browser actions get the page's shaped answers, counted by its meter", async () => {
    const site = createServer((_req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end('<title>Tall page</title><body style="height: 6000px">tall</body>');
    });
    await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${site.address().port}/`;
    try {
      await fake.script(MODEL, [
        { toolCalls: [{ id: "call_nav", name: "browser", arguments: { action: "navigate", params: { url, openInApp: false } } }] },
        { toolCalls: [{ id: "call_scroll", name: "browser", arguments: { action: "scroll", params: { direction: "down", pages: 2 } } }] },
        { toolCalls: [{ id: "call_eval", name: "browser", arguments: { action: "eval", params: { script: "document.title" } } }] },
        { text: "Browsed." },
      ]);
      const bodies = await runTurn("Look at the tall page");
      const nav = answerValue(bodies, "call_nav");
      assert.equal(nav?.ok, true, answerTo(bodies, "call_nav"));
      assert.equal(nav.title, "Tall page", answerTo(bodies, "call_nav"));
      const scroll = answerValue(bodies, "call_scroll");
      assert.deepEqual(
        { action: scroll?.action, direction: scroll?.direction, amount: scroll?.amount, ok: scroll?.ok, step: scroll?.step },
        { action: "scroll", direction: "down", amount: 1600, ok: true, step: nav.step + 1 },
        answerTo(bodies, "call_scroll"),
      );
      const evaluated = answerValue(bodies, "call_eval");
      assert.deepEqual(
        { action: evaluated?.action, js: evaluated?.js, ok: evaluated?.ok, step: evaluated?.step },
        { action: "eval", js: "document.title", ok: true, step: nav.step + 2 },
        answerTo(bodies, "call_eval"),
      );
      assert.match(JSON.stringify(evaluated.result), /Tall page/);
      assert.equal(evaluated.costUsd, Math.round((nav.costUsd + 0.004) * 10000) / 10000);
    } finally {
      site.close();
      await call((t) => t.native.browserClose()).catch(() => null);
    }
  });

  test("with two windows open, a forwarded call of a run without a turn opens one tab, in the main window", async () => {
    const main = await browser.getWindowHandle();
    const editorsOf = () => call((t, path) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "editor" && x.path === path).length, join(project, "src/math.ts"));
    await call(() => window.__TORVANEL_INTERNALS__.invoke("open_new_window", {}));
    const other = await until(async () => (await browser.getWindowHandles()).find((h) => h !== main), "a second window", 20000);
    await browser.switchToWindow(other);
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the second window's test handle", 30000);
    await call((t) => t.hydrated());
    await browser.switchToWindow(main);
    try {
      // A scheduled run's call in full permission mode: no turn, so the back end broadcasts it
      // to every window.
      const answer = await call(
        (t, root) => t.native.harnessExecuteTool(undefined, undefined, "gui_control", { action: "open_file", path: "src/math.ts" }, root, "workspace-write", "full"),
        project,
      );
      assert.equal(answer.success, true, JSON.stringify(answer));
      assert.match(JSON.stringify(answer.result), /in editor/);
      assert.equal(await editorsOf(), 1);
      await browser.switchToWindow(other);
      assert.equal(await editorsOf(), 0);
    } finally {
      await browser.switchToWindow(main);
      await call(() => window.__TORVANEL_INTERNALS__.invoke("plugin:window|destroy", { label: "main-1" }));
      await until(async () => (await browser.getWindowHandles()).length === 1, "the second window gone", 20000);
    }
  });

  test("mcp_call runs a real MCP server's echo for a signed-in account, and answers AUTH_REQUIRED signed out", async () => {
    const echo = { server: "everything", tool: "echo", arguments: { message: "hello from the page" } };
    assert.deepEqual(await tool("mcp_call", echo), { success: false, error: "AUTH_REQUIRED: Sign in to your Torvanel account to use MCP servers and connectors." });
    // Signed in as the account's sign-in leaves it: the token held for the page.
    await call((t) => t.chat.keys.setAccountToken("tok-tools-e2e"));
    try {
      await call((t, node, server) => t.native.mcpConnect("everything", node, [server, "stdio"], {}), process.execPath, EVERYTHING);
      const called = await tool("mcp_call", echo);
      assert.equal(called.success, true, JSON.stringify(called));
      const result = JSON.parse(called.result);
      assert.deepEqual({ server: result.server, tool: result.tool, text: result.text }, { server: "everything", tool: "echo", text: "Echo: hello from the page" });
      assert.deepEqual(result.raw.content, [{ type: "text", text: "Echo: hello from the page" }]);
      const missing = await tool("mcp_call", { server: "everything", tool: "no_such_tool" });
      assert.equal(missing.success, false);
      assert.match(missing.error, /no_such_tool/);
    } finally {
      await call(async (t) => {
        await t.native.mcpDisconnect("everything").catch(() => {});
        t.chat.keys.setAccountToken(null);
      });
    }
  });

  test("write_file, list_dir and grep_search work on the project's files; outside paths, a FIFO and a linked key are refused", async () => {
    const written = await tool("write_file", { path: "src/new.ts", content: "export const fresh = 'needle';\n" });
    assert.deepEqual(written, { success: true, result: "Successfully wrote 31 characters to src/new.ts" });
    assert.equal(readFileSync(join(project, "src/new.ts"), "utf8"), "export const fresh = 'needle';\n");

    const outside = await tool("write_file", { path: "../outside.txt", content: "x" });
    assert.equal(outside.error, 'PATH_ESCAPES_WORKSPACE: "../outside.txt" resolves outside the workspace root — refused.');
    assert.equal(existsSync(join(home.home, "outside.txt")), false);

    execFileSync("mkfifo", [join(project, "pipe")]);
    const fifo = await tool("write_file", { path: "pipe", content: "x" });
    assert.equal(fifo.success, false);
    assert.match(fifo.error, /not a regular file/);
    assert.ok(statSync(join(project, "pipe")).isFIFO());

    const key = await tool("read_file", { path: "keys/id_ed25519" });
    assert.equal(key.success, false);
    assert.match(key.error, /^Refused:/);

    const listed = await tool("list_dir", { recursive: true });
    const paths = listed.result.entries.map((e) => e.path);
    assert.ok(paths.includes("src/") && paths.includes("src/a.ts") && paths.includes("src/new.ts"), JSON.stringify(paths));
    assert.ok(!paths.some((p) => p.startsWith("node_modules")), JSON.stringify(paths));

    const found = await tool("grep_search", { query: "needle", includes: "*.ts" });
    assert.deepEqual(found.result.hits.map((h) => h.path).sort(), [join(project, "src/a.ts"), join(project, "src/new.ts")]);
    assert.deepEqual(await tool("x", {}), { success: false, error: 'Unsupported tool: "x"' });
  });

  test("run_command moves a long command to the background; bash_logs reads its last lines; torvgrep gets the question as one word", async () => {
    const started = await tool("run_command", { command: "printf 'a\\nb\\nc\\n'; sleep 30", timeoutMs: 1000 });
    assert.equal(started.success, true, JSON.stringify(started));
    assert.equal(started.detached, true);
    assert.match(started.result, new RegExp(`^Command is still running after 1s and was moved to the background \\(processId ${started.processId}\\)\\. It was NOT killed\\.`));
    const logs = await until(
      async () => {
        const r = await tool("bash_logs", { processId: started.processId, lines: 2 });
        return r.result?.logs === "b\nc\n" ? r : null;
      },
      "the process's output",
      15000,
    );
    assert.equal(logs.result.droppedLines, 1);
    assert.deepEqual((await tool("bash_kill", { processId: started.processId })).result, { processId: started.processId, status: "terminated" });

    const semantic = await tool("torvgrep", { question: "who calls $(touch p) here" });
    assert.equal(semantic.result, "who calls $(touch p) here\n.", JSON.stringify(semantic));
    assert.equal(existsSync(join(project, "p")), false);
    const fallback = await tool("torvgrep", { question: "needle fallback" });
    const hits = fallback.result.hits.map((h) => h.path);
    assert.ok(hits.includes(join(project, "src/a.ts")) && hits.includes(join(project, "src/new.ts")), JSON.stringify(fallback));
  });

  test("bash_background names its process and tags it with the chat: the terminal menu lists it as this chat's, under that name", async () => {
    // A chat of its own space shows its side pane closed, so its terminal menu button is shown.
    const chat = await call((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession("tools-space-processes");
      s.switchSession(id);
      return id;
    });
    const started = await call(
      (t, root, id) => t.chat.tools.execute({ tool: "bash_background", args: { command: "sleep 131", name: "Docs server" }, workspaceRoot: root, cwd: root, sessionId: id, uiSessionId: id, callId: "c-bg" }),
      project,
      chat,
    );
    assert.equal(started.success, true, JSON.stringify(started));
    // Another process of the workspace, started by no chat: the menu keeps to this chat's.
    const other = await call((t, root) => window.__TORVANEL_INTERNALS__.invoke("shell_bg_spawn", { command: "sleep 132", cwd: root }), project);
    const button = "[data-surface-buttons] [data-terminal-menu-button]";
    try {
      await until(() => browser.execute((q) => !!document.querySelector(q), button), "the terminal menu button", 10000);
      // Clicked through the element itself, as the surface test does: the driver's pointer lands
      // off target near the right edge of the zoomed workspace.
      await browser.execute((q) => document.querySelector(q).click(), button);
      await until(() => browser.execute((h) => !!document.querySelector(`[data-terminal-menu] [data-bg-process="${h}"]`), started.result.processId), "the process in the menu", 10000);
      const rows = await browser.execute(() => [...document.querySelectorAll("[data-terminal-menu] [data-bg-process]")].map((b) => [b.getAttribute("data-bg-process"), b.firstChild.textContent]));
      assert.deepEqual(rows, [[started.result.processId, "Docs server"]]);
      await browser.keys("Escape");
    } finally {
      await tool("bash_kill", { processId: started.result.processId });
      await call((t, handle) => window.__TORVANEL_INTERNALS__.invoke("shell_bg_kill", { handle }), other);
      await call((t, id) => t.chat.store.getState().switchSession(id), chatId);
    }
  });

  test("an edit of a 300,000-character file takes a checkpoint, and rolling the turn back restores it through the checkpoint", async () => {
    const original = "x".repeat(299_990) + "\nend = 1;\n";
    writeFileSync(join(project, "big.txt"), original);
    const turnId = await call((t, id) => t.chat.journal.beginMutationTurn(id), chatId);
    const edited = await tool("edit_file", { path: "big.txt", searchContent: "end = 1;", replaceContent: "end = 2;" });
    assert.equal(JSON.parse(edited.result).status, "applied", JSON.stringify(edited).slice(0, 500));
    assert.ok(readFileSync(join(project, "big.txt"), "utf8").endsWith("end = 2;\n"));
    const recorded = await call((t, id) => t.chat.journal.latestMutationTurn(id)?.mutations.map((m) => ({ kind: m.kind, relPath: m.relPath, checkpointId: m.checkpointId ?? null })), chatId);
    assert.equal(recorded.length, 1);
    assert.equal(recorded[0].kind, "modified");
    assert.equal(recorded[0].relPath, "big.txt");
    const listed = await call((t, id) => t.native.checkpointList(id), chatId);
    assert.ok(recorded[0].checkpointId && listed.some((c) => c.id === recorded[0].checkpointId), JSON.stringify(listed));
    const rolled = await call((t, id, turn) => t.chat.journal.rollbackMutationTurn(id, turn), chatId, turnId);
    assert.deepEqual({ restored: rolled.restored, errors: rolled.errors }, { restored: 1, errors: [] });
    assert.equal(readFileSync(join(project, "big.txt"), "utf8"), original);
  });
});
