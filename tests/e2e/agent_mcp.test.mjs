// An agent adding an MCP server in the real app, through a scripted model turn under full
// access. Signed out, the call is refused with the sign-in text and nothing is asked. Signed in,
// a server given by URL (the everything server over Streamable HTTP on loopback, reached through
// a stand-in `npx` that bridges stdio to it) raises the approval dialog with the exact command;
// nothing runs or is saved while the dialog waits, even past the minute other page tools get;
// "Approve" saves and connects it (the MCP page's row shows "Connected") and the model reads its
// tool count. A refused server is neither saved nor started.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { answerTo, answerValue, closeAll, findFile, openApp, pageValue, realInput, sourceDir, startDriver, startEverythingHttp, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
const PEER = join(sourceDir, "tests", "modules", "mcp", "peer");
const AUTH_REQUIRED = "AUTH_REQUIRED: Sign in to your Torvanel account to use MCP servers and connectors.";
const PAGE = '[data-settings-section="mcp"]';
const dialog = (name) => `[data-mcp-approval="${name}"]`;
let xvfb, driver, browser, home, project, fake, httpPeer, url, npxLog, chatId;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const { clickOn, press, pressButton, typeText } = realInput(() => browser);
// Each run of the stand-in npx: its arguments as it got them.
const npxRuns = () => (existsSync(npxLog) ? readFileSync(npxLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);

const savedServers = () => {
  const file = findFile(home.home, "mcp.json");
  return file ? (JSON.parse(readFileSync(file, "utf8")).servers ?? {}) : {};
};

// Types `message` into the chat's composer and sends it, as a user does.
async function send(message) {
  const input = `[data-chat-column="${chatId}"] [data-composer-input]`;
  await until(() => exists(input), "the chat column", 20000);
  await clickOn(input);
  await typeText(message);
  await browser.keys(["Enter"]);
}

// Waits for the turn to end; answers the model requests it made.
async function finished(sentAt) {
  await until(
    async () => {
      const status = await call((t, id) => t.chat.chatStatus(id), chatId);
      const last = await call((t, id) => t.chat.messages(id).at(-1)?.role ?? null, chatId);
      return (status === "ready" || status === "error") && last === "assistant";
    },
    "the turn to finish",
    60000,
  );
  return (await fake.requests()).slice(sentAt).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
}
// One scripted turn whose model asks to add a server and then says `closing`.
async function turnAdding(id, args, closing) {
  await fake.script(MODEL, [{ toolCalls: [{ id, name: "mcp_add_server", arguments: args }] }, { text: closing }]);
  const sentAt = (await fake.requests()).length;
  await send(`please add ${args.name}`);
  return sentAt;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  // A stand-in npx on the app's PATH: it notes its arguments, one JSON line a run, and runs the
  // bridge for "-y mcp-remote <url>", so nothing is fetched.
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  npxLog = join(home.home, "npx-runs");
  const logLine = `${JSON.stringify(process.execPath)} -e 'console.log(JSON.stringify(process.argv.slice(1)))' -- "$@" >> ${JSON.stringify(npxLog)}`;
  writeFileSync(
    join(bin, "npx"),
    `#!/bin/sh\n${logLine}\n[ "$1" = "-y" ] && [ "$2" = "mcp-remote" ] && [ $# -eq 3 ] || exit 2\nexec ${JSON.stringify(process.execPath)} ${JSON.stringify(join(PEER, "stdio_bridge.mjs"))} "$3"\n`,
  );
  chmodSync(join(bin, "npx"), 0o755);
  home.env.PATH = `${bin}:${process.env.PATH}`;

  httpPeer = await startEverythingHttp();
  url = httpPeer.url;

  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "full");
  chatId = await call(async (t, root) => {
    const s = t.chat.store.getState();
    const id = s.newSession();
    s.setSessionWorktree(id, root, null);
    s.switchSession(id);
    await t.chat.permissionState.writeSessionMode(id, "full");
    return id;
  }, project);
});

after(() => closeAll({ browser, driver, peers: [httpPeer, fake], xvfb, home }));

describe("an agent adding an MCP server", () => {
  test("signed out, the call is refused with the sign-in text and nothing is asked or saved", async () => {
    const sentAt = await turnAdding("call_out", { name: "remote", url }, "Could not add it.");
    const bodies = await finished(sentAt);
    assert.ok(answerTo(bodies, "call_out")?.includes(AUTH_REQUIRED), answerTo(bodies, "call_out"));
    assert.equal(await exists("[data-mcp-approval]"), false);
    assert.deepEqual(savedServers(), {});
    assert.deepEqual(npxRuns(), []);
  });

  test("signed in, the command waits for Approve, past a minute, then the server is saved and connected", async () => {
    // Signed in as the account's sign-in leaves it: the token held for the page.
    await call((t) => t.chat.keys.setAccountToken("tok-agent-mcp-e2e"));
    const sentAt = await turnAdding("call_add", { name: "remote everything", url }, "Added it.");
    await until(() => exists(dialog("remote-everything")), "the approval dialog", 30000);
    assert.equal(await textOf(`${dialog("remote-everything")} [data-approval-command]`), `npx -y mcp-remote ${url}`);
    // Longer than the minute a page tool gets by default: the turn still waits for the user.
    await new Promise((r) => setTimeout(r, 62000));
    assert.ok(await exists(dialog("remote-everything")), "the dialog still open");
    assert.deepEqual(npxRuns(), [], "nothing ran before the approval");
    assert.deepEqual(savedServers(), {}, "nothing saved before the approval");
    await pressButton(dialog("remote-everything"), "Approve");

    const bodies = await finished(sentAt);
    const answer = answerValue(bodies, "call_add");
    assert.equal(typeof answer, "object", `the model was answered ${JSON.stringify(answer)}`);
    assert.deepEqual(
      { ...answer, tools: typeof answer.tools },
      { server: "remote-everything", command: "npx", args: ["-y", "mcp-remote", url], tools: "number", note: "Connected. Its tools become callable on the next message." },
    );
    assert.ok(answer.tools > 0, JSON.stringify(answer));
    // The URL reached npx as one argument of a list.
    assert.deepEqual(npxRuns(), [["-y", "mcp-remote", url]]);
    assert.deepEqual(savedServers()["remote-everything"], { transport: "stdio", command: "npx", args: ["-y", "mcp-remote", url], env: {}, credentials: [] });

    await clickOn("body");
    await browser.keys(["Control", ","]);
    await browser.keys(["Control"]);
    await until(() => exists("[data-settings-window]"), "the settings window", 10000);
    await press('[data-settings-window] [data-settings-page="general"]');
    await press('[data-settings-window] [data-settings-page="mcp"]');
    await until(() => exists(PAGE), "the MCP page", 10000);
    await until(async () => (await textOf(`${PAGE} [data-mcp-server="remote-everything"] [data-mcp-label]`)) === "Connected", "the row connected", 20000);
    await pressButton("[data-settings-window]", "Back to workspace");
  });

  test("a server the user does not approve is neither saved nor started", async () => {
    const runs = npxRuns().length;
    const sentAt = await turnAdding("call_refused", { name: "refused", url: `${url}?refused` }, "Left it out.");
    await until(() => exists(dialog("refused")), "the approval dialog", 30000);
    await pressButton(dialog("refused"), "Don't add");
    const bodies = await finished(sentAt);
    const refusal = 'The user did not approve MCP server "refused"; nothing was added to mcp.json.';
    assert.ok(answerTo(bodies, "call_refused")?.includes(refusal), answerTo(bodies, "call_refused"));
    assert.equal(savedServers().refused, undefined);
    assert.ok(savedServers()["remote-everything"], "the approved server stays");
    assert.equal(npxRuns().length, runs);
    assert.equal(await call((t) => "refused" in t.mcp.store.getState().servers), false);
  });
});
