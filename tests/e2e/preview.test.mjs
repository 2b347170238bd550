// Preview web views and the local preview fetch in the real app under Xvfb: a loopback
// fixture server that logs every request, and a listener in the main page that records the
// preview events.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, fixtures;
const requests = [];

const pages = {
  "/a": `<!doctype html><head><title>a</title></head><body style="margin:0;background:#ff00ff">
    <a id="next" href="/b">next</a><img src="pixel.png"></body>`,
  "/b": "<!doctype html><p>b</p>",
};

function listen(server, host) {
  return new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));
}

const url = (path) => `http://127.0.0.1:${fixtures.port}${path}`;

// The preview events the main page has heard so far.
const heard = () => browser.execute(() => window.__previewEvents || []);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project);
  fixtures = createServer((req, res) => {
    requests.push(req.url);
    const page = pages[req.url.split("?")[0]];
    res.writeHead(page ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
    res.end(page ?? "<head>missing");
  });
  fixtures.port = await listen(fixtures, "127.0.0.1");
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  const listening = await browser.executeAsync(function (done) {
    const i = window.__TORVANEL_INTERNALS__;
    window.__previewEvents = [];
    const events = ["preview:webview-load", "preview:webview-navigated", "preview:inspector-event"];
    Promise.all(
      events.map((event) => {
        const handler = i.registerChannel((m) => window.__previewEvents.push({ event: m.event, payload: m.payload }));
        return i.invoke("plugin:event|listen", { event, handler: "__torvanel_channel__:" + handler });
      }),
    ).then(() => done(true), (e) => done(String(e)));
  });
  assert.equal(listening, true);
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  fixtures?.close();
});

describe("preview web views", () => {
  test("a navigation reports its load, a link its navigation and load, and the inspector world posts", async () => {
    const bounds = { x: 100, y: 120, width: 400, height: 300, visible: true };
    assert.deepEqual(await invokeInPage(browser, "preview_webview_navigate", { url: url("/a"), ...bounds }), { ok: null });
    await until(async () => (await heard()).some((e) => e.payload.event === "finished"), "the first load");
    assert.deepEqual((await heard()).map((e) => [e.event, e.payload.event ?? null, e.payload.url, e.payload.label]), [
      ["preview:webview-navigated", null, url("/a"), "preview-browser"],
      ["preview:webview-load", "started", url("/a"), "preview-browser"],
      ["preview:webview-load", "finished", url("/a"), "preview-browser"],
    ]);

    await browser.execute(() => (window.__previewEvents = []));
    assert.deepEqual(await invokeInPage(browser, "preview_webview_eval", { script: "document.getElementById('next').click()" }), {
      ok: null,
    });
    await until(async () => (await heard()).some((e) => e.payload.event === "finished"), "the linked page's load");
    assert.deepEqual((await heard()).map((e) => [e.event, e.payload.event ?? null, e.payload.url]), [
      ["preview:webview-navigated", null, url("/b")],
      ["preview:webview-load", "started", url("/b")],
      ["preview:webview-load", "finished", url("/b")],
    ]);

    await browser.execute(() => (window.__previewEvents = []));
    const script = "window.webkit.messageHandlers.torvanelInspect.postMessage(encodeURIComponent(JSON.stringify({type: 'hello'})))";
    assert.deepEqual(await invokeInPage(browser, "preview_webview_eval", { script }), { ok: null });
    await until(async () => (await heard()).length === 1, "the inspector event");
    const [inspector] = await heard();
    assert.equal(inspector.event, "preview:inspector-event");
    assert.deepEqual(JSON.parse(decodeURIComponent(inspector.payload.encoded)), { type: "hello" });
    assert.equal(inspector.payload.label, "preview-browser");

    assert.deepEqual(await invokeInPage(browser, "preview_webview_action", { action: "Back" }), {
      failed: "Unsupported preview_webview_action: Back",
    });
    assert.deepEqual(await invokeInPage(browser, "preview_webview_close", {}), { ok: null });
    assert.deepEqual(await invokeInPage(browser, "preview_webview_close", { label: "main" }), { ok: null });
    assert.deepEqual(await invokeInPage(browser, "is_headless_mode"), { ok: false });
  });

  test("a fetched page comes back with its base, and its snapshot runs in a frame of its own origin", async () => {
    const fetched = await invokeInPage(browser, "preview_fetch_local_html", { url: `http://LOCALHOST:${fixtures.port}/a?x=1&y=2` });
    assert.ok(
      fetched.ok.startsWith(`<!doctype html><head><base href="http://localhost:${fixtures.port}/a?x=1&amp;y=2" /><title>`),
      JSON.stringify(fetched),
    );
    assert.deepEqual(await invokeInPage(browser, "preview_fetch_local_html", { url: "http://127.0.0.2/" }), {
      failed: "preview_fetch_local_html only permits loopback URLs",
    });

    const snapshot = `<!doctype html><script>
      const r = {};
      try { r.parent = parent.document.title; } catch (e) { r.parent = "blocked"; }
      r.bridge = typeof window.__TORVANEL_INTERNALS__;
      fetch("torvanel://localhost/__ipc/is_headless_mode", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } })
        .then((x) => "status " + x.status, () => "failed")
        .then((ipc) => { r.ipc = ipc; parent.postMessage(r, "*"); });
    </script>`;
    const stored = await invokeInPage(browser, "preview_snapshot_store", { html: snapshot });
    assert.match(stored.ok, /^torvanel-preview:\/\/[0-9a-f]{32}\/$/);
    const result = await browser.executeAsync(function (src, done) {
      addEventListener("message", (e) => e.data && e.data.parent && done(e.data));
      const frame = document.createElement("iframe");
      frame.src = src;
      document.body.appendChild(frame);
      setTimeout(() => done({ timedOut: true }), 10000);
    }, stored.ok);
    assert.equal(result.parent, "blocked");
    assert.equal(result.bridge, "undefined");
    assert.notEqual(result.ipc, "status 200");
  });
});
