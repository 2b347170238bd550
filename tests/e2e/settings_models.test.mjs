// Models & Keys in the real app with a real keyring (the test runs inside keyring_session.sh)
// and a loopback OpenAI-compatible server listing ten models: a saved key lands in the keyring
// and never in the settings file; an endpoint's Test offers the server's models and a click
// takes one; a local server's Test says whether the server answered.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, freePort, invokeInPage, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, stub, stubUrl;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const { clickOn, typeText } = realInput(() => browser);
const PAGE = '[data-settings-tab] [data-settings-section="models"]';
const MODELS = Array.from({ length: 10 }, (_, i) => `stub-model-${i + 1}`);

// Every file under the folder, for finding the settings file wherever the app keeps it.
function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

// A real click on an element scrolled into the middle of the settings pane first.
async function press(sel) {
  await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), sel);
  await clickOn(sel);
}

async function clickButton(scope, label) {
  const sel = await browser.execute(
    (q, text) => {
      const hit = [...document.querySelectorAll(`${q} button`)].find((b) => b.textContent.trim() === text);
      if (!hit) return null;
      hit.setAttribute("data-test-target", "");
      hit.scrollIntoView({ block: "center" });
      return `${q} button[data-test-target]`;
    },
    scope,
    label,
  );
  assert.ok(sel, `a "${label}" button in ${scope}`);
  await clickOn(sel);
  await browser.execute(() => document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target")));
}

before(async () => {
  stub = createServer((req, res) => {
    if (req.method === "GET" && req.url === "/v1/models") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(
        JSON.stringify({
          object: "list",
          data: MODELS.map((id) => ({ id, object: "model", owned_by: "stub" })),
        }),
      );
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => stub.listen(0, "127.0.0.1", resolve));
  stubUrl = `http://127.0.0.1:${stub.address().port}/v1`;
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  // The way older views open settings at a section.
  await browser.execute(() => window.dispatchEvent(new CustomEvent("torvanel:open-settings", { detail: { tab: "models" } })));
  await until(() => exists(`${PAGE} [data-settings-row], ${PAGE} section`), "the Models & Keys page", 20000);
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  stub?.close();
});

describe("Models & Keys", () => {
  test("a saved key is in the keyring, not in the settings file, and in the chat's keys", async () => {
    await clickButton(PAGE, "Add provider");
    await clickButton(`${PAGE} [role="menu"]`, "Groq");
    const field = `${PAGE} [data-provider-card="groq"] input[type="password"]`;
    await until(() => exists(field), "the Groq key field", 5000);
    await press(field);
    const key = "gsk_settingsE2eKey0123456789";
    await typeText(key);
    await clickButton(`${PAGE} [data-provider-card="groq"]`, "Save");
    await until(() => exists(`${PAGE} [data-provider-card="groq"] [data-masked-key]`), "the masked key", 10000);
    assert.equal(await textOf(`${PAGE} [data-provider-card="groq"] [data-masked-key]`), "gsk_••••••••6789");
    const stored = execFileSync("secret-tool", ["lookup", "service", "Torvanel", "account", "groq-api-key"], { encoding: "utf8" });
    assert.equal(stored.trim(), key);
    for (const file of filesUnder(home.home).filter((f) => f.endsWith("torvanel-settings.json"))) assert.ok(!readFileSync(file, "utf8").includes(key), file);
    assert.equal(await call((t) => t.chat.store.getState().apiKeys.groq), key);
  });

  test("an endpoint's Test lists eight of the server's models and a click writes the model id", async () => {
    await clickButton(PAGE, "Add provider");
    await clickButton(`${PAGE} [role="menu"]`, "OpenAI Compatible");
    const card = `${PAGE} [data-endpoint-card]`;
    await until(() => exists(card), "the endpoint card", 5000);
    const base = `${card} input[placeholder="https://api.example.com/v1"]`;
    await press(base);
    await typeText(stubUrl);
    await clickButton(card, "Test");
    await until(() => exists(`${card} [data-found-models]`), "the model buttons", 15000);
    assert.equal(await textOf(`${card} [data-check-status]`), "Reachable — server responded.");
    const shown = await browser.execute((q) => [...document.querySelectorAll(`${q} [data-found-models] button`)].map((b) => b.textContent), card);
    assert.deepEqual(shown, MODELS.slice(0, 8));
    await clickButton(`${card} [data-found-models]`, "stub-model-3");
    await until(async () => (await call((t) => t.preferences().customEndpoints[0]?.modelId)) === "stub-model-3", "the model id written", 5000);
    assert.equal(await call((t) => t.preferences().customEndpoints[0]?.baseURL), stubUrl);

    // The configured endpoint's model can be chosen as the chat model.
    await until(async () => (await textOf(`${card} .tv-settings-card-header`)).includes("Connected"), "the Connected badge", 5000);
    await press(`${PAGE} [data-default-model]`);
    await until(() => exists(`${PAGE} [data-endpoint-models]`), "the endpoint's models in the Chat model list", 5000);
    const endpointId = await call((t) => t.preferences().customEndpoints[0].id);
    await press(`${PAGE} [data-endpoint-models] [data-settings-row="compat-${endpointId}"]`);
    await until(async () => (await call((t) => t.preferences().defaultModelId)) === `compat-${endpointId}`, "the endpoint as the chat model", 5000);

    // A failed test never stands beside "Connected".
    const closed = await freePort();
    await press(base);
    await browser.keys(["Control", "a", "Control"]);
    await browser.keys(["Backspace"]);
    await typeText(`http://127.0.0.1:${closed}/v1`);
    await clickButton(card, "Test");
    await until(async () => (await textOf(`${card} [data-check-status]`)) === "Could not reach the server.", "the failed test", 15000);
    assert.ok(!(await textOf(`${card} .tv-settings-card-header`)).includes("Connected"));
  });

  test("a local server's Test: reachable against the server, not against a closed port", async () => {
    await clickButton(PAGE, "Add provider");
    await clickButton(`${PAGE} [role="menu"]`, "Ollama");
    const card = `${PAGE} [data-provider-card="ollama"]`;
    await until(() => exists(card), "the Ollama card", 5000);
    const base = `${card} input[placeholder="http://localhost:11434/v1"]`;
    const setBase = async (url) => {
      await browser.execute((q) => {
        const el = document.querySelector(q);
        el.scrollIntoView({ block: "center" });
        el.focus();
        el.select();
      }, base);
      await typeText(url);
    };
    await setBase(stubUrl);
    await clickButton(card, "Test");
    await until(async () => (await textOf(`${card} [data-check-status]`)) === "Reachable — server responded.", "reachable", 15000);
    const closed = await freePort();
    await setBase(`http://127.0.0.1:${closed}/v1`);
    await clickButton(card, "Test");
    await until(async () => (await textOf(`${card} [data-check-status]`)) === "Could not reach the server.", "unreachable", 15000);
  });

  test("a key saved in one window reaches the chat of another window", async () => {
    assert.deepEqual(await invokeInPage(browser, "open_new_window"), { ok: null });
    const main = await browser.getWindowHandle();
    const other = await until(async () => (await browser.getWindowHandles()).find((h) => h !== main), "a second window", 20000);
    await browser.switchToWindow(other);
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.store?.getState)) === "function", "its chat store", 30000);
    const otherKey = () => browser.execute(() => window.__torvanelTest.chat.store.getState().apiKeys.deepseek ?? null);
    assert.equal(await otherKey(), null);

    await browser.switchToWindow(main);
    await clickButton(PAGE, "Add provider");
    await clickButton(`${PAGE} [role="menu"]`, "DeepSeek");
    const field = `${PAGE} [data-provider-card="deepseek"] input[type="password"]`;
    await until(() => exists(field), "the DeepSeek key field", 5000);
    await press(field);
    const key = "sk-deepseekE2eKey01234";
    await typeText(key);
    await browser.keys(["Enter"]);
    await until(() => exists(`${PAGE} [data-provider-card="deepseek"] [data-masked-key]`), "the saved key", 10000);

    await browser.switchToWindow(other);
    await until(async () => (await otherKey()) === key, "the key in the other window", 15000);
    // Only the main window stays, so that ending the session ends the app.
    await browser.closeWindow();
    await browser.switchToWindow(main);
  });
});
