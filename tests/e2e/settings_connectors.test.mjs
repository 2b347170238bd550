// The Connectors page in the real app against a loopback stand-in of the cloud's connector
// service, opened with Ctrl+, and the page list: the account's catalogue (each card with its
// maker's mark) and connections show, a search narrows the list, a key is saved to the service
// (and never kept on the machine), a browser sign-in opens the system browser and is polled
// until the service says it is connected, a connection is disconnected, and an answer naming
// the service's secret configuration is shown as the offline text.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeCloud } from "../support/fake_cloud.mjs";
import { closeAll, openApp, openSettingsWindowAt, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, cloud, opened;
const TOKEN = "tok-connectors-e2e";
const PAGE = '[data-settings-section="connectors"]';
const card = (id) => `${PAGE} [data-connector="${id}"]`;
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const { clickOn, press, pressButton, typeText } = realInput(() => browser);

const CATALOG = [
  { id: "github", name: "GitHub", description: "Repositories and issues", category: "code", authType: "oauth" },
  { id: "linear", name: "Linear", description: "Issue tracking", category: "planning", authType: "api_key" },
  { id: "notion", name: "Notion", description: "Docs and wikis", category: "docs", mcpAuthType: "oauth" },
];
const connections = (...list) => cloud.script("GET", "/v1/connectors", 200, { connections: list });
const requestsTo = (method, path) => cloud.requests.filter((r) => r.method === method && r.path === path);

// The ids of the cards in the page's section titled `title`, in order.
const cardsIn = (title) =>
  browser.execute(
    (q, t) => {
      const section = [...document.querySelectorAll(`${q} section`)].find((s) => s.querySelector("h2, h3")?.textContent.trim() === t);
      return section ? [...section.querySelectorAll("[data-connector]")].map((c) => c.getAttribute("data-connector")) : null;
    },
    PAGE,
    title,
  );

const banner = () => textOf(`${PAGE} [data-connector-banner] span`);

const openConnectors = () => openSettingsWindowAt(browser, "connectors");

before(async () => {
  cloud = await startFakeCloud();
  cloud.script("GET", "/v1/connectors/catalog", 200, { catalog: CATALOG });
  connections();
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  const bin = join(home.home, "bin");
  mkdirSync(project);
  mkdirSync(bin);
  opened = join(home.home, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >>"${opened}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  driver = await startDriver(xvfb.display, { ...home.env, PATH: `${bin}:${process.env.PATH}` });
  browser = await openApp(driver, project);
  await browser.execute((url) => localStorage.setItem("torvanel.api.endpoint", url), cloud.url);
  await browser.refresh();
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the page again", 30000);
  await call(async (t, token) => {
    t.chat.keys.resetKeyState();
    localStorage.setItem("torvanel_auth_token", token);
    await t.chat.keys.loadAccountToken();
  }, TOKEN);
});

after(() => closeAll({ browser, driver, peers: [cloud], xvfb, home }));

describe("the Connectors page", () => {
  test("the account's catalogue shows, each card not connected, and a search narrows it", async () => {
    await openConnectors();
    await until(async () => (await cardsIn("Add a connector"))?.length === 3, "the catalogue", 15000);
    assert.deepEqual(await cardsIn("Connected"), []);
    assert.equal(await textOf(`${card("linear")} .tv-settings-status`), "Not connected");
    // Each card carries its maker's mark.
    const marks = await browser.execute((q) => [...document.querySelectorAll(`${q} [data-connector] [data-brand] svg`)].map((svg) => svg.dataset.icon), PAGE);
    assert.deepEqual(marks, ["brand-github", "brand-linear", "brand-notion"]);
    // Every call carries the account's token.
    const asked = requestsTo("GET", "/v1/connectors/catalog");
    assert.ok(asked.length >= 1);
    assert.equal(asked.at(-1).headers.authorization, `Bearer ${TOKEN}`);

    await press(`${PAGE} input[aria-label="Search connectors"]`);
    await typeText("wiki");
    await until(async () => JSON.stringify(await cardsIn("Add a connector")) === '["notion"]', "the search", 5000);
    await browser.execute((q) => {
      const input = document.querySelector(q);
      input.select();
    }, `${PAGE} input[aria-label="Search connectors"]`);
    await browser.keys(["Backspace"]);
    await until(async () => (await cardsIn("Add a connector"))?.length === 3, "the search cleared", 5000);
  });

  test("a key goes to the service, nowhere on the machine, and the card moves to Connected", async () => {
    await pressButton(card("linear"), "Add key");
    await press(`${card("linear")} input[aria-label="Paste the Linear key"]`);
    await typeText("lin_api_secret_123");
    cloud.script("POST", "/v1/connectors/linear/key", 200, { ok: true });
    connections({ id: "c-linear", provider: "linear", hasKey: true });
    await pressButton(card("linear"), "Save");
    await until(async () => (await banner()) === "Saved Linear credential.", "the saved banner", 10000);
    const saved = requestsTo("POST", "/v1/connectors/linear/key");
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].body, { key: "lin_api_secret_123", kind: "connector" });
    await until(async () => JSON.stringify(await cardsIn("Connected")) === '["linear"]', "Linear connected", 10000);
    assert.equal(await textOf(`${card("linear")} .tv-settings-status`), "Connected");
    const stored = await call(() => JSON.stringify({ ...localStorage }));
    assert.ok(!stored.includes("lin_api_secret_123"), "the key is not kept in the page's storage");
  });

  test("a browser sign-in opens the system browser and is polled until the service connects it", async () => {
    cloud.script("POST", "/v1/connectors/github/oauth/start", 200, {
      authorizationUrl: "https://auth.example.test/github?request=req-7",
      connectionRequestId: "req-7",
    });
    cloud.script("GET", "/v1/connectors/requests/req-7", 200, { status: "pending" });
    await pressButton(card("github"), "Connect");
    await until(() => existsSync(opened) && readFileSync(opened, "utf8").includes("https://auth.example.test/github?request=req-7"), "the sign-in in the browser", 10000);
    assert.deepEqual(requestsTo("POST", "/v1/connectors/github/oauth/start")[0].body, { kind: "connector" });
    await until(() => requestsTo("GET", "/v1/connectors/requests/req-7").length >= 1, "the first poll", 10000);
    assert.equal(await textOf(`${card("github")} .tv-settings-status`), "Working…");

    connections({ id: "c-linear", provider: "linear", hasKey: true }, { id: "c-gh", provider: "GitHub", status: "connected" });
    cloud.script("GET", "/v1/connectors/requests/req-7", 200, { status: "connected" });
    await until(async () => (await banner()) === "Connected GitHub.", "the connected banner", 15000);
    await until(async () => JSON.stringify(await cardsIn("Connected")) === '["github","linear"]', "GitHub connected", 10000);
  });

  test("a failed sign-in says the service's words; disconnect removes the connection", async () => {
    cloud.script("POST", "/v1/connectors/notion/oauth/start", 200, { authorizationUrl: "https://auth.example.test/notion", connectionRequestId: "req-8" });
    cloud.script("GET", "/v1/connectors/requests/req-8", 200, { status: "failed", errorMessage: "Notion refused the workspace." });
    await pressButton(card("notion"), "Connect");
    await until(async () => (await banner()) === "Notion refused the workspace.", "the failure", 15000);
    assert.match(await browser.execute((q) => document.querySelector(q)?.className ?? "", `${PAGE} [data-connector-banner]`), /\berror\b/);

    cloud.script("DELETE", "/v1/connectors/linear", 200, { ok: true });
    connections({ id: "c-gh", provider: "GitHub", status: "connected" });
    await pressButton(card("linear"), "Disconnect");
    await until(async () => (await banner()) === "Disconnected Linear.", "the disconnected banner", 10000);
    assert.equal(requestsTo("DELETE", "/v1/connectors/linear").length, 1);
    await until(async () => JSON.stringify(await cardsIn("Connected")) === '["github"]', "Linear gone", 10000);
  });

  test("an answer naming the service's secret configuration shows as the offline text", async () => {
    cloud.script("GET", "/v1/connectors", 500, { error: "BETTER_AUTH_SECRET is not set in production environments" });
    await pressButton(PAGE, "Sync");
    const failed = `${PAGE} [data-connectors-failed]`;
    await until(async () => (await textOf(failed)).includes("Connector sync is temporarily offline or unconfigured on the backend."), "the offline text", 10000);
    assert.ok((await textOf(failed)).startsWith("Could not load your connections."));
    assert.ok(!(await textOf(PAGE)).includes("BETTER_AUTH_SECRET"));
  });

  test("a catalogue that fails to load says so with a Retry, never that everything is connected", async () => {
    cloud.script("GET", "/v1/connectors/catalog", 503, { error: "unavailable" });
    connections();
    await pressButton(PAGE, "Sync");
    const failed = `${PAGE} [data-connectors-failed]`;
    await until(async () => (await textOf(failed)).startsWith("Could not load the connector list."), "the failed catalogue", 10000);
    assert.ok(!(await textOf(PAGE)).includes("Every connector in your plan is already connected."));
    cloud.script("GET", "/v1/connectors/catalog", 200, { catalog: CATALOG });
    await pressButton(failed, "Retry");
    await until(async () => (await cardsIn("Add a connector"))?.length === 3, "the catalogue after Retry", 10000);
    assert.equal(await exists(failed), false);
  });
});
