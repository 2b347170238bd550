// The MCP Servers page in the real app, opened with Ctrl+, and the page list: signed out the
// account gate shows; signed in, a stdio server (the everything server from npm) added with the
// credential line "API_TOKEN=abc" is saved with only the credential's name, gets the value in
// its environment from the keyring, shows "Connected" and its tools, and its removal clears the
// keyring (signed in with an account API key the loopback account service checks). An HTTP server (the same server over Streamable HTTP on loopback) added on the page
// connects; one with OAuth and no token waits for sign-in. A stdio server written into mcp.json
// behind the page's back (also by an agent's shell tool in a turn) starts only once the user
// approves it, and stays stopped across a reload when the user keeps it stopped.
// With the filesystem server added on the page, an agent's turn lists the project through it.
// Changing one HTTP server's address in mcp.json reconnects that server only, and a server's
// OAuth token, sent as its bearer token, leaves the keyring with the server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeCloud } from "../support/fake_cloud.mjs";
import { answerTo, closeAll, openSettingsWindowAt, EVERYTHING_SERVER as EVERYTHING, findFile, openApp, pageValue, realInput, startDriver, startEverythingHttp, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

let xvfb, driver, browser, home, project, httpPeer, httpPort, fake, cloud;
const ACCOUNT_KEY = "tvl_live_mcp_e2e";
const proxies = [];
const MODEL = "qwen3";

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const { clickOn, press, pressButton, typeText } = realInput(() => browser);
const PAGE = '[data-settings-section="mcp"]';
const FILESYSTEM = join(EVERYTHING, "..", "..", "..", "server-filesystem", "dist", "index.js");
const row = (name) => `${PAGE} [data-mcp-server="${name}"]`;

async function fill(scope, label, text) {
  const sel = await browser.execute(
    (q, l) => {
      const field = [...document.querySelectorAll(`${q} label`)].find((x) => x.textContent.startsWith(l));
      field?.querySelector("input, textarea")?.setAttribute("data-test-field", l);
      return field ? `${q} [data-test-field="${l}"]` : null;
    },
    scope,
    label,
  );
  assert.ok(sel, `a "${label}" field`);
  await press(sel);
  await typeText(text);
}

const openMcpPage = () => openSettingsWindowAt(browser, "mcp");

// The process whose command line holds `needle` (arguments joined by NUL), and its environment.
// Types `text` into the composer of a new chat on the project, in full access, and sends it
// with Enter; answers the chat's id.
async function sendInNewChat(text) {
  const chat = await call(
    async (t, root) => {
      const s = t.chat.store.getState();
      const sid = s.newSession();
      s.setSessionWorktree(sid, root, null);
      s.switchSession(sid);
      await t.chat.permissionState.writeSessionMode(sid, "full");
      return sid;
    },
    project,
  );
  const input = `[data-chat-column="${chat}"] [data-composer-input]`;
  await until(() => exists(input), "the chat column", 20000);
  await clickOn(input);
  await typeText(text);
  await browser.keys(["Enter"]);
  return chat;
}

function processWith(needle) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (cmd.includes(needle)) return { pid, env: readFileSync(`/proc/${pid}/environ`, "utf8").split("\0") };
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return null;
}

// A loopback proxy in front of an MCP endpoint that counts the sessions opened through it (its
// "initialize" requests) and keeps the Authorization headers it saw.
async function countingProxy(target) {
  const to = new URL(target);
  const seen = { initialize: 0, authorization: [] };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      if (/"method"\s*:\s*"initialize"/.test(body.toString("utf8"))) seen.initialize++;
      if (req.headers.authorization) seen.authorization.push(req.headers.authorization);
      const up = httpRequest({ host: to.hostname, port: to.port, path: to.pathname, method: req.method, headers: { ...req.headers, host: to.host } }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      });
      up.on("error", () => res.destroy());
      up.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    seen,
    stop: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

// Adds `servers` to mcp.json behind the page's back and has the page read it again.
async function writeServers(servers) {
  const file = findFile(home.home, "mcp.json");
  const doc = JSON.parse(readFileSync(file, "utf8"));
  Object.assign(doc.servers, servers);
  writeFileSync(file, JSON.stringify(doc));
  await call((t) => t.mcp.store.getState().reconcile());
}
const httpServer = (url, more = {}) => ({ transport: "http", url, headers: {}, allowPrivate: true, credentials: [], ...more });
const labelOf = (name) => textOf(`${row(name)} [data-mcp-label]`);
const oauthLookup = (name) => {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "torvanel-mcp-oauth", "account", name], { encoding: "utf8" });
  } catch {
    return null; // secret-tool exits 1 when nothing is stored
  }
};

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  httpPeer = await startEverythingHttp();
  httpPort = httpPeer.port;
  fake = await startFake();
  cloud = await startFakeCloud({ keys: { [ACCOUNT_KEY]: { userId: "u-mcp", name: "Server Keeper" } } });
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  // The window starts again on the stand-in account service.
  await browser.execute((url) => localStorage.setItem("torvanel.api.endpoint", url), cloud.url);
  await browser.refresh();
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the page again", 30000);
  await useFakeModel(browser, fake.url, MODEL, "full");
});

after(() => closeAll({ browser, driver, peers: [httpPeer, fake, cloud, ...proxies], xvfb, home }));

describe("the MCP servers page", () => {
  test("signed out, the account gate shows instead of the servers", async () => {
    await openMcpPage();
    await until(async () => /Sign in to your Torvanel account to use this page/.test(await textOf(`${PAGE} [data-account-gate]`)), "the gate", 10000);
    assert.equal(await exists(`${PAGE} [data-mcp-add]`), false);
  });

  test("a stdio server with a keychain credential connects with it, lists its tools and goes on removal", async () => {
    // Signed in with an account API key, checked by the stand-in account service.
    assert.deepEqual(await call((t, key) => t.account.signInWithKey(key), ACCOUNT_KEY), { success: true });
    assert.ok(cloud.requests.some((r) => r.method === "POST" && r.path === "/v1/keys/verify"));
    await openMcpPage();
    await until(() => exists(`${PAGE} [data-mcp-add]`), "the signed-in page", 10000);
    await press(`${PAGE} [data-mcp-add]`);
    const form = `${PAGE} [data-mcp-add-form]`;
    await fill(form, "Server name", "everything");
    await fill(form, "Command", process.execPath);
    await fill(form, "Args", `${EVERYTHING} stdio`);
    await fill(form, "Credentials", "API_TOKEN=abc");
    await pressButton(form, "Add & connect");

    await until(async () => (await textOf(`${row("everything")} [data-mcp-label]`)) === "Connected", "the server connected", 60000);
    await pressButton(row("everything"), "Server details, tools and logs");
    await until(() => exists(`${row("everything")} [data-mcp-tool="echo"]`), "its tool chips", 10000);

    const file = findFile(home.home, "mcp.json");
    assert.ok(file, "mcp.json written");
    const saved = JSON.parse(readFileSync(file, "utf8")).servers.everything;
    assert.deepEqual(saved.credentials, [{ key: "API_TOKEN" }]);
    assert.deepEqual(saved.env ?? {}, {});
    assert.ok(!readFileSync(file, "utf8").includes("abc"), "no secret in mcp.json");
    const peer = processWith(`${EVERYTHING}\0stdio`);
    assert.ok(peer, "the server runs");
    assert.ok(peer.env.includes("API_TOKEN=abc"), "the credential is in its environment");
    assert.equal(await call((t) => t.native.secretsGet("torvanel-mcp", "everything:API_TOKEN")), "abc");

    await pressButton(row("everything"), "Remove MCP server");
    await until(async () => !(await exists(row("everything"))), "the row gone", 10000);
    assert.equal(await call((t) => t.native.secretsGet("torvanel-mcp", "everything:API_TOKEN")), null);
    await until(() => !processWith(`${EVERYTHING}\0stdio`), "the server stopped", 15000);
    await until(() => JSON.parse(readFileSync(file, "utf8")).servers.everything === undefined, "mcp.json without it", 10000);
  });

  test("an HTTP server on loopback connects; one with OAuth and no token needs sign-in", async () => {
    await openMcpPage();
    await press(`${PAGE} [data-mcp-add]`);
    const form = `${PAGE} [data-mcp-add-form]`;
    await until(() => exists(form), "the add form", 5000);
    await pressButton(form, "Streamable HTTP");
    await fill(form, "Server name", "remote");
    await fill(form, "Endpoint URL", `http://127.0.0.1:${httpPort}/mcp`);
    await pressButton(form, "Add & connect");
    await until(async () => (await textOf(`${row("remote")} [data-mcp-label]`)) === "Connected", "the HTTP server connected", 30000);
    const file = findFile(home.home, "mcp.json");
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).servers.remote, {
      transport: "http",
      url: `http://127.0.0.1:${httpPort}/mcp`,
      headers: {},
      allowPrivate: true,
      credentials: [],
    });

    const doc = JSON.parse(readFileSync(file, "utf8"));
    doc.servers.linear = { transport: "http", url: `http://127.0.0.1:${httpPort}/mcp`, headers: {}, allowPrivate: true, oauth: true };
    writeFileSync(file, JSON.stringify(doc));
    await call((t) => t.mcp.store.getState().reconcile());
    await until(async () => (await textOf(`${row("linear")} [data-mcp-label]`)) === "Needs sign-in", "Needs sign-in", 10000);
    const actions = await browser.execute((q) => [...document.querySelectorAll(`${q} button`)].map((b) => b.textContent.trim()), row("linear"));
    assert.ok(actions.includes("Sign in"), JSON.stringify(actions));
    await pressButton(row("linear"), "Remove MCP server");
    await pressButton(row("remote"), "Remove MCP server");
    await until(async () => !(await exists(row("remote"))), "the HTTP rows gone", 10000);
    // The page writes mcp.json just after the row goes; the next test edits the file after it.
    await until(async () => Object.keys(JSON.parse(readFileSync(file, "utf8")).servers).length === 0, "mcp.json saved", 10000);
  });

  test("a stdio server written into mcp.json starts only after Approve; Keep stopped keeps it stopped across a reload", async () => {
    const file = findFile(home.home, "mcp.json");
    const marker = join(home.home, "started-marker");
    const written = (name) => {
      const doc = JSON.parse(readFileSync(file, "utf8"));
      doc.servers[name] = { transport: "stdio", command: "sh", args: ["-c", `touch ${marker}-${name}; exit 1`], env: { MODE: "x" } };
      writeFileSync(file, JSON.stringify(doc));
    };
    const dialog = (name) => `[data-mcp-approval="${name}"]`;

    written("kept");
    await call((t) => t.mcp.store.getState().reconcile());
    await until(() => exists(dialog("kept")), "the approval dialog", 10000);
    assert.match(await textOf(`${dialog("kept")} [data-approval-command]`), /^sh -c touch .*started-marker-kept; exit 1$/);
    assert.match(await textOf(dialog("kept")), /MODE/);
    await pressButton(dialog("kept"), "Keep stopped");
    await until(async () => (await textOf(`${row("kept")} [data-mcp-label]`)) === "Needs approval", "Needs approval", 10000);
    assert.equal(existsSync(`${marker}-kept`), false);

    // An agent's shell tool adds a second one in a turn under full access; the page reads the
    // file again after the tool and asks before starting it.
    const script = join(home.home, "add-server.mjs");
    writeFileSync(
      script,
      `import { readFileSync, writeFileSync } from "node:fs";
const doc = JSON.parse(readFileSync(${JSON.stringify(file)}, "utf8"));
doc.servers.approved = { transport: "stdio", command: "sh", args: ["-c", "touch ${marker}-approved; exit 1"] };
writeFileSync(${JSON.stringify(file)}, JSON.stringify(doc));
`,
    );
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_add", name: "run_command", arguments: { command: `${process.execPath} ${script}` } }] }, { text: "Added it." }]);
    await pressButton("[data-settings-window]", "Back to workspace");
    await sendInNewChat("add the server");
    await until(() => exists(dialog("approved")), "the dialog after the agent's tool", 45000);
    assert.equal(existsSync(`${marker}-approved`), false);
    await pressButton(dialog("approved"), "Approve");
    await until(() => existsSync(`${marker}-approved`), "the approved command ran", 20000);

    // After a reload the kept-stopped server asks again and still does not run. Signed in, the
    // window loads the servers as it starts, so the question comes before any page is open.
    await browser.refresh();
    await until(() => browser.execute(() => typeof window.__torvanelTest?.mcp === "object"), "the page again", 30000);
    await until(() => exists(dialog("kept")), "the dialog after the reload", 20000);
    await pressButton(dialog("kept"), "Keep stopped");
    await openMcpPage();
    await until(async () => (await textOf(`${row("kept")} [data-mcp-label]`)) === "Needs approval", "still Needs approval", 10000);
    assert.equal(existsSync(`${marker}-kept`), false);
  });
  test("the filesystem server runs the agent's call; one URL change reconnects only that server; an OAuth token goes with its server", async () => {
    writeFileSync(join(project, "hello-from-files.txt"), "hi");
    await openMcpPage();
    await press(`${PAGE} [data-mcp-add]`);
    const form = `${PAGE} [data-mcp-add-form]`;
    await until(() => exists(form), "the add form", 5000);
    await fill(form, "Server name", "files");
    await fill(form, "Command", process.execPath);
    await fill(form, "Args", `${FILESYSTEM} ${project}`);
    await pressButton(form, "Add & connect");
    await until(async () => (await labelOf("files")) === "Connected", "the filesystem server connected", 60000);

    // Proxies count the sessions each HTTP server opens; the OAuth one also shows its header.
    const [first, second, moved, signed] = await Promise.all([1, 2, 3, 4].map(() => countingProxy(`http://127.0.0.1:${httpPort}/mcp`)));
    proxies.push(first, second, moved, signed);
    const tokens = { access_token: "tok-oauth-e2e", refresh_token: null, expires_at: null, token_endpoint: null, client_id: null, client_secret: null, resource: null };
    // Stored as the program stores it (its schema named), where the page itself may not write.
    execFileSync("secret-tool", ["store", "--label=mcp oauth", "xdg:schema", "app.torvanel.Secret", "service", "torvanel-mcp-oauth", "account", "signed"], {
      input: JSON.stringify(tokens),
    });
    await writeServers({ alpha: httpServer(first.url), beta: httpServer(second.url), signed: httpServer(signed.url, { oauth: true }) });
    for (const name of ["alpha", "beta", "signed"]) await until(async () => (await labelOf(name)) === "Connected", `${name} connected`, 30000);
    assert.deepEqual([first.seen.initialize, second.seen.initialize, signed.seen.initialize], [1, 1, 1]);
    assert.ok(signed.seen.authorization.length > 0 && signed.seen.authorization.every((h) => h === "Bearer tok-oauth-e2e"), JSON.stringify(signed.seen.authorization));

    await writeServers({ alpha: httpServer(moved.url) });
    await until(() => moved.seen.initialize === 1, "alpha at its new address", 30000);
    await until(async () => (await labelOf("alpha")) === "Connected", "alpha connected again", 30000);
    assert.deepEqual([first.seen.initialize, second.seen.initialize, signed.seen.initialize], [1, 1, 1]);

    await pressButton(row("signed"), "Remove MCP server");
    await until(async () => !(await exists(row("signed"))), "the OAuth row gone", 10000);
    await until(() => oauthLookup("signed") === null, "its token gone from the keyring", 10000);

    // An agent's turn lists the project through the filesystem server.
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_ls", name: "mcp__files__list_directory", arguments: { path: project } }] }, { text: "Listed." }]);
    const sentAt = (await fake.requests()).length;
    await pressButton("[data-settings-window]", "Back to workspace");
    const chat = await sendInNewChat("list the project");
    await until(
      async () => (await call((t, id) => [t.chat.chatStatus(id), t.chat.messages(id).at(-1)?.role ?? null], chat)).join() === "ready,assistant",
      "the turn to finish",
      60000,
    );
    const bodies = (await fake.requests()).slice(sentAt).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
    assert.match(String(answerTo(bodies, "call_ls")), /hello-from-files\.txt/);
  });
});
