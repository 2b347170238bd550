// The window's AI start-up in the real app, with no Secret Service on the bus (the keyring
// cannot be read) and a loopback stand-in of the cloud whose gateway lists two models: the
// keyring's warning shows once, the window starts on a model that works, the gateway's
// models are in the catalogue, and the AI shortcuts open the models page until a provider
// can answer.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeCloud } from "../support/fake_cloud.mjs";
import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

let xvfb, driver, browser, home, cloud, fake;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const WARNING =
  /^AI keychain is unavailable \(no desktop session bus, so the system keychain cannot be reached\)\. Provider keys could not be read — reconnect in Settings once the system keychain recovers\.$/;
const toasts = () => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent));

before(async () => {
  cloud = await startFakeCloud();
  fake = await startFake();
  cloud.script("GET", "/v1/models", 200, {
    data: [
      { id: "torvanel-auto", display_name: "Auto" },
      {
        id: "deepseek/deepseek-v3",
        display_name: "deepseek-v3:free",
        is_free: true,
        input_modalities: ["Text", "IMAGE", "text", "pdf"],
      },
      { id: "anthropic/claude-sonnet-4", display_name: "claude sonnet 4" },
    ],
  });
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project);
  // No session bus: the keyring's service cannot be reached.
  driver = await startDriver(xvfb.display, {
    ...home.env,
    DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus",
  });
  browser = await openApp(driver, project);
  // The window starts again on the stand-in cloud.
  await browser.execute((url) => localStorage.setItem("torvanel.api.endpoint", url), cloud.url);
  await browser.refresh();
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the page again", 30000);
  await inPage((t) => t.hydrated());
});

after(() => closeAll({ browser, driver, xvfb, home, peers: [cloud, fake] }));

describe("the AI start-up", () => {
  test("without a keyring: its warning once, and the window starts on the automatic model", async () => {
    await until(async () => (await toasts()).some((t) => WARNING.test(t)), "the keyring warning", 20000);
    assert.equal((await toasts()).filter((t) => WARNING.test(t)).length, 1);
    assert.deepEqual(await inPage((t) => [t.chat.store.getState().selectedModelId, t.chat.store.getState().modelMode]), ["torvanel-auto", "auto"]);
  });

  test("the gateway's models reach the catalogue with readable names; its own automatic id does not", async () => {
    await until(() => cloud.requests.some((r) => r.method === "GET" && r.path === "/v1/models"), "the gateway asked", 20000);
    await until(
      async () => (await inPage((t) => t.chat.catalogueEntry("deepseek/deepseek-v3")?.label ?? null)) === "DeepSeek V3",
      "the gateway's model",
      20000,
    );
    const [sonnet, auto] = await inPage((t) => ["anthropic/claude-sonnet-4", "torvanel-auto"].map((id) => t.chat.catalogueEntry(id) ?? null));
    assert.deepEqual([sonnet.label, sonnet.provider, sonnet.description], ["Claude Sonnet 4", "torvanel", "Claude Sonnet 4 — Torvanel gateway registry."]);
    // The catalogue's own entry stays as it was.
    assert.doesNotMatch(auto.description, /gateway registry/);
  });

  test("Ctrl+I opens the models page while no provider could answer, and the chat once one can", async () => {
    const { clickOn, press } = realInput(() => browser);
    const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
    const activeKind = () => inPage((t) => t.workbench.tabs.getState().tabs.find((x) => x.id === t.workbench.activeTabId())?.kind ?? null);
    const composerFocused = () => browser.execute(() => !!document.activeElement?.hasAttribute("data-composer-input"));
    await until(() => inPage((t) => t.pageAi.getState().keysLoaded), "the keys read", 20000);
    // A terminal in front, so that reaching the chat shows as its tab coming forward.
    await inPage((t) => void t.workbench.tabs.getState().newTab());
    await until(async () => (await activeKind()) === "terminal", "the terminal in front", 10000);

    await clickOn("body");
    await browser.keys(["Control", "i"]);
    await browser.keys(["Control"]);
    await until(() => exists('[data-settings-section="models"]'), "the models page", 10000);
    assert.equal(await activeKind(), "settings");
    assert.equal(await composerFocused(), false);
    await press(".tv-settings-back");
    await until(() => exists('[data-settings-section="models"]').then((x) => !x), "the settings closed", 10000);

    await useFakeModel(browser, fake.url, "qwen3", "full");
    await inPage((t) => void t.workbench.tabs.getState().newTab());
    await until(async () => (await activeKind()) === "terminal", "the terminal in front again", 10000);
    await clickOn("body");
    await browser.keys(["Control", "i"]);
    await browser.keys(["Control"]);
    await until(composerFocused, "the chat's composer focused", 10000);
    assert.equal(await activeKind(), "agentic");
    assert.equal(await exists('[data-settings-section="models"]'), false);
  });
});
