// Voice & Speech in the real app against a loopback model hub over TLS with a test CA (named in
// the test home's speech.json): a download selects the model; Delete removes the file and keeps
// the selection; a 404 shows the back end's error, no progress, and the old model selected.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, hub;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn } = realInput(() => browser);
const PAGE = '[data-settings-tab] [data-settings-section="voice"]';
const row = (id) => `${PAGE} [data-speech-model="${id}"]`;
const selected = () => call((t) => t.preferences().localSttModelId);
const toasts = () => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent));

// A CA and a certificate for 127.0.0.1 it signed, made with openssl in the test home.
function testTls(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=torvanel test CA");
  run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  writeFileSync(join(dir, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext");
  return { ca: join(dir, "ca.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

// Press the button of `sel` whose text (or label) is `label`, scrolled into view first.
async function pressButton(sel, label) {
  const target = await browser.execute(
    (q, text) => {
      const hit = [...document.querySelectorAll(`${q} button`)].find((b) => b.textContent.trim() === text || b.getAttribute("aria-label") === text);
      if (!hit) return null;
      document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target"));
      hit.setAttribute("data-test-target", "");
      hit.scrollIntoView({ block: "center" });
      return "button[data-test-target]";
    },
    sel,
    label,
  );
  assert.ok(target, `a "${label}" button in ${sel}`);
  await clickOn(target);
}

before(async () => {
  home = tempHome();
  const tls = testTls(home.home);
  const model = Buffer.alloc(256 * 1024, 7);
  hub = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const api = req.url.match(/^\/api\/models\/torvanel\/([\w.-]+)$/);
    if (api) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ siblings: [{ rfilename: `${api[1]}-q8_0.gguf` }] }));
    } else if (req.url === "/torvanel/whisper-tiny/resolve/main/whisper-tiny-q8_0.gguf") {
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": model.length });
      res.end(model);
    } else res.writeHead(404).end("not here");
  });
  await new Promise((resolve) => hub.listen(0, "127.0.0.1", resolve));
  const config = join(home.home, ".config", "app.torvanel");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "speech.json"), JSON.stringify({ model_hub_base_url: `https://127.0.0.1:${hub.address().port}/`, ca_file: tls.ca }));

  xvfb = await startXvfb();
  project = join(home.home, "project");
  mkdirSync(project);
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  await browser.execute(() => window.dispatchEvent(new CustomEvent("torvanel:open-settings", { detail: { tab: "voice" } })));
  await until(() => exists(row("whisper-tiny")), "the local speech models", 20000);
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  hub?.close();
});

describe("local speech models", () => {
  test("a download selects the model; Delete removes it and keeps the selection", async () => {
    await pressButton(row("whisper-tiny"), "Download");
    await until(async () => (await toasts()).some((t) => t.includes("Whisper Tiny downloaded and selected.")), "the download notice", 30000);
    assert.equal(await selected(), "whisper-tiny");
    const files = await call(async (t) => (await t.native.audioListDownloadedSttModels()).map((m) => [m.fileName, m.sizeBytes]));
    assert.deepEqual(files, [["whisper-tiny.gguf", 256 * 1024]]);
    await until(() => exists(`${row("whisper-tiny")} button[aria-label="Delete Whisper Tiny"]`), "the delete button", 5000);

    await pressButton(row("whisper-tiny"), "Delete Whisper Tiny");
    await until(async () => (await toasts()).some((t) => t.includes("Removed Whisper Tiny")), "the removal notice", 15000);
    assert.equal(await selected(), "whisper-tiny");
    assert.deepEqual(await call(async (t) => await t.native.audioListDownloadedSttModels()), []);
  });

  test("a download the hub answers with 404 shows the back end's error, leaves no progress, keeps the old model", async () => {
    await pressButton(row("whisper-base"), "Download");
    await until(async () => (await toasts()).some((t) => /HTTP 404/.test(t)), "the failure notice", 30000);
    assert.equal(await exists(`${row("whisper-base")} [data-progress-text]`), false);
    assert.equal(await selected(), "whisper-tiny");
  });
});
