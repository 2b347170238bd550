// Pictures of a previewed page and the pane's copy of it, in the real app: a dev server's page
// opened from the side pane's "Browser", fetched ahead into the pane's snapshot cache, and
// pictured by the control rail's "Capture Screenshot", or in the part dragged out after its
// "Capture Region". What the picture holds is read back pixel by pixel; Save, Copy Data URL and
// Attach to chat are checked where each one lands.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { closeAll, openApp, openBrowserPane, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, dev, downloads;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { boxOf, clickOn, drag, typeText } = realInput(() => browser);
const FRAME = "[data-side-pane] iframe[data-preview-frame]";
const frameSrc = () => browser.execute((q) => document.querySelector(q)?.getAttribute("src") ?? "", FRAME);

// A page taller than the pane, with a magenta block near its top and a lime one far below, so
// a picture of the whole page holds both at their places; a blue block beside the magenta one
// takes its place and colour from the server's stylesheet.
const SHEET = "#ext { position: absolute; left: 200px; top: 30px; width: 80px; height: 50px; background: rgb(0, 0, 255); }";
const PAGE = `<!doctype html><html><head><title>shot</title><link rel="stylesheet" href="/site.css"><style>
  body { margin: 0; background: rgb(255, 255, 255); }
  #top { position: absolute; left: 20px; top: 30px; width: 100px; height: 50px; background: rgb(255, 0, 255); }
  #low { position: absolute; left: 40px; top: 1500px; width: 60px; height: 40px; background: rgb(0, 255, 0); }
  #tall { height: 1600px; }
  #n { position: absolute; left: 600px; top: 10px; margin: 0; }
</style></head><body><div id="tall"></div><div id="top"></div><div id="ext"></div><div id="low"></div><p id="n">FETCH</p></body></html>`;
// A page that hands the pane pictures nobody asked for.
const FORGER = `<!doctype html><body><p>forger</p><script>
  setInterval(() => parent.postMessage({ type: "screenshot-result", dataUrl: "data:image/png;base64,iVBORw0KGgo=" }, "*"), 50);
</script></body>`;

// Each request the fixture server sees: its path and whether the app's page (WebKit) or the
// back end's own fetch made it.
const requests = [];
function serve() {
  const pages = { "/": PAGE, "/forger": FORGER };
  const server = createServer((req, res) => {
    const ua = req.headers["user-agent"] ?? "";
    requests.push({ path: req.url, by: /AppleWebKit/.test(ua) ? "page" : "backend", at: Date.now() });
    if (req.url === "/site.css") {
      res.writeHead(200, { "Content-Type": "text/css" });
      return res.end(SHEET);
    }
    res.writeHead(pages[req.url] ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
    // Each copy the back end fetches is numbered, so a copy shown tells which fetch it was.
    res.end((pages[req.url] ?? "missing").replace("FETCH", String(fetchedBy("backend", req.url).length)));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, port: server.address().port })));
}
const fetchedBy = (who, path = "/") => requests.filter((r) => r.by === who && r.path === path);

async function typeAddress(text) {
  await clickOn("[data-preview-address]");
  await browser.execute(() => document.querySelector("[data-preview-address]").select());
  await browser.keys(["Backspace"]);
  await typeText(text);
  await browser.keys(["Enter"]);
}

// The colour of the dialog's picture at a point, read back through a canvas of the app page.
const pixelAt = (x, y) =>
  browser.executeAsync(
    (px, py, done) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement("canvas");
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext("2d");
        ctx.drawImage(img, 0, 0);
        done({ size: [img.naturalWidth, img.naturalHeight], rgb: [...ctx.getImageData(px, py, 1, 1).data.slice(0, 3)] });
      };
      img.onerror = () => done(null);
      img.src = document.querySelector("[data-screenshot-image]").src;
    },
    x,
    y,
  );

const handed = () => browser.execute(() => window.__handed.map((a) => ({ name: a.name, kind: a.kind, mediaType: a.mediaType, url: a.url })));

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  downloads = join(home.home, "Downloads");
  mkdirSync(project);
  mkdirSync(downloads);
  dev = await serve();
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash", XDG_DOWNLOAD_DIR: downloads });
  browser = await openApp(driver, project);
  await inPage((t) => {
    const s = t.chat.store.getState();
    s.switchSession(s.newSession());
    window.__handed = [];
    const focusInput = s.focusInput;
    t.chat.store.setState({
      focusInput: (prefill, attachments) => (window.__handed.push(...(attachments ?? [])), focusInput(prefill, attachments)),
    });
  });
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  dev?.server.close();
});

describe("pictures of a previewed page", () => {
  test("a dev server's page is fetched ahead, and again every 8 s; the snapshot view then needs no fetch of its own", async () => {
    await openBrowserPane(browser);
    await typeAddress(`localhost:${dev.port}`);
    await until(async () => (await frameSrc()) === `http://localhost:${dev.port}`, "the live frame", 10000);

    await until(() => fetchedBy("backend").length >= 1, "the copy fetched ahead", 5000);
    const [loaded] = fetchedBy("page");
    const [ahead] = fetchedBy("backend");
    // Shortly after the address changed, not at once.
    assert.ok(ahead.at - loaded.at >= 300, `fetched ${ahead.at - loaded.at} ms after the page`);
    await until(() => fetchedBy("backend").length >= 2, "the copy fetched again", 12000);
    const [, again] = fetchedBy("backend");
    assert.ok(again.at - ahead.at >= 7500, `fetched again after ${again.at - ahead.at} ms`);

    const before = fetchedBy("backend").length;
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
    await until(async () => (await frameSrc()).startsWith("torvanel-preview://"), "the snapshot frame", 5000);
    // The copy shown is one fetched before the switch, not one the switch asked for.
    await browser.switchToFrame(await browser.$(FRAME));
    const shown = await until(() => browser.execute(() => document.getElementById("n")?.textContent), "the copy's number", 5000).finally(() =>
      browser.switchToParentFrame(),
    );
    assert.ok(Number(shown) >= 1 && Number(shown) <= before, `copy ${shown} of ${before}`);
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
    await until(async () => (await frameSrc()) === `http://localhost:${dev.port}`, "the live frame again", 5000);
  });

  test("the rail's Capture Screenshot pictures the whole page in its copy: Save, Copy Data URL and Attach to chat", async () => {
    await clickOn("[data-preview-screenshot]");
    // The live frame's document is out of reach: its copy draws the picture.
    await until(async () => (await frameSrc()).startsWith("torvanel-preview://"), "the snapshot frame", 10000);
    await until(() => exists("[data-screenshot-dialog=page] [data-screenshot-image]"), "the Captured Screenshot dialog", 15000);
    assert.match(await browser.execute(() => document.querySelector("[data-screenshot-dialog=page]").textContent), /Captured Screenshot.*Save.*Copy Data URL/s);

    const top = await pixelAt(70, 55);
    assert.ok(top, "the picture decodes");
    assert.ok(top.size[1] >= 1600, `the whole page, ${top.size}`);
    assert.deepEqual(top.rgb, [255, 0, 255]);
    assert.deepEqual((await pixelAt(240, 55)).rgb, [0, 0, 255], "the linked stylesheet's block");
    assert.deepEqual((await pixelAt(70, 1520)).rgb, [0, 255, 0]);
    assert.deepEqual((await pixelAt(300, 300)).rgb, [255, 255, 255]);

    await clickOn("[data-screenshot-save]");
    await until(() => readdirSync(downloads).some((f) => /^torvanel-screenshot-\d+\.png$/.test(f)), "the saved picture", 10000);
    const saved = readdirSync(downloads).find((f) => /^torvanel-screenshot-\d+\.png$/.test(f));
    assert.deepEqual([...readFileSync(join(downloads, saved)).subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);

    await clickOn("[data-screenshot-copy]");
    const shown = await browser.execute(() => document.querySelector("[data-screenshot-image]").src);
    await until(
      async () => {
        const { stdout } = await promisify(execFile)("xclip", ["-display", xvfb.display, "-selection", "clipboard", "-o"], { maxBuffer: 64 << 20 }).catch(
          () => ({ stdout: "" }),
        );
        return stdout === shown;
      },
      "the data URL on the clipboard",
      10000,
    );

    await clickOn("[data-screenshot-attach]");
    await until(async () => (await handed()).length === 1, "the picture handed to the composer", 10000);
    const [got] = await handed();
    assert.equal(got.kind, "image");
    assert.equal(got.mediaType, "image/png");
    assert.equal(got.url, shown);
    assert.match(got.name, /^torvanel-screenshot-\d+\.png$/);
    assert.equal(await exists("[data-screenshot-dialog]"), false);
    await until(() => exists(`[data-attachment="${got.name}"]`), "the attachment in the composer", 10000);
    // Nothing was sent.
    assert.equal(await inPage((t) => t.chat.store.getState().sessions.find((s) => s.id === t.chat.store.getState().activeSessionId)?.messages?.length ?? 0), 0);
  });

  test("the rail's Capture Region pictures the part of the copy dragged out over it, where the copy is scrolled to", async () => {
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
    await until(async () => (await frameSrc()) === `http://localhost:${dev.port}`, "the live frame", 5000);
    await clickOn("[data-preview-screenshot-region]");
    // The region is drawn on what the picture is drawn from: the copy, as the live page is out of reach.
    await until(async () => (await frameSrc()).startsWith("torvanel-preview://"), "the snapshot frame", 10000);
    await until(() => exists("[data-preview-region-picker]"), "the layer to drag on", 10000);
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-preview-region-picker]")), "the layer gone on Escape", 5000);

    // The user scrolls the copy down to the lime block far below, then drags around it.
    await browser.switchToFrame(await browser.$(FRAME));
    const low = await browser
      .execute(() => {
        window.scrollTo(0, document.documentElement.scrollHeight);
        const r = document.getElementById("low").getBoundingClientRect();
        return { x: r.left, y: r.top, scrolled: window.scrollY };
      })
      .finally(() => browser.switchToParentFrame());
    assert.ok(low.scrolled > 500, `scrolled to ${low.scrolled}`);
    await clickOn("[data-preview-screenshot-region]");
    await until(() => exists("[data-preview-region-picker]"), "the layer again", 5000);
    const f = await boxOf(FRAME);
    const at = (x, y) => ({ x: f.left + x, y: f.top + y });
    // A slip of the hand is no region: the layer waits on.
    await drag(at(200, 100), at(204, 103));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await exists("[data-screenshot-dialog]"), false);
    assert.equal(await exists("[data-preview-region-picker]"), true);

    // 10 px around the block of 60 × 40 on every side.
    await drag(at(low.x - 10, low.y - 10), at(low.x + 70, low.y + 50), 4);
    await until(() => exists("[data-screenshot-dialog=page] [data-screenshot-image]"), "the Captured Screenshot dialog", 15000);
    assert.equal(await exists("[data-preview-region-picker]"), false);
    const lime = await pixelAt(40, 30);
    assert.ok(Math.abs(lime.size[0] - 80) <= 1 && Math.abs(lime.size[1] - 60) <= 1, `the dragged size, ${lime.size}`);
    assert.deepEqual(lime.rgb, [0, 255, 0]);
    assert.deepEqual((await pixelAt(4, 4)).rgb, [255, 255, 255]);
    assert.deepEqual((await pixelAt(75, 55)).rgb, [255, 255, 255]);
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-screenshot-dialog]")), "the dialog closed", 5000);
  });

  test("a picture the page hands over unasked opens nothing", async () => {
    await typeAddress(`localhost:${dev.port}/forger`);
    await until(async () => (await frameSrc()) === `http://localhost:${dev.port}/forger`, "the forger's page", 10000);
    await browser.execute(() => {
      window.__forged = 0;
      window.addEventListener("message", (e) => e.data?.type === "screenshot-result" && window.__forged++);
    });
    await until(async () => (await browser.execute(() => window.__forged)) >= 10, "the unasked pictures arriving", 10000);
    assert.equal(await exists("[data-screenshot-dialog]"), false);
  });

  test("in the Agent Browser the picture is the agent's, and clicking it takes a new one", async () => {
    await typeAddress(`localhost:${dev.port}`);
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(1)");
    await until(() => exists("[data-agent-shot]"), "the agent browser's screenshot", 60000);
    await until(async () => (await browser.execute(() => document.querySelector("[data-agent-status]")?.textContent)) === "Ready", "the agent idle", 30000);
    await clickOn("[data-preview-screenshot]");
    await until(() => exists("[data-screenshot-dialog=agent] [data-screenshot-image]"), "the Agent Browser Screenshot dialog", 10000);
    assert.match(await browser.execute(() => document.querySelector("[data-screenshot-dialog=agent]").textContent), /Agent Browser Screenshot/);
    // A stand-in picture, so that the new one shows as a change.
    const stale = "data:image/png;base64,AAAA";
    await inPage((t, s) => t.preview.agentBrowser.setState({ screenshotDataUrl: s }), stale);
    await until(async () => (await browser.execute(() => document.querySelector("[data-screenshot-image]").src)) === stale, "the stand-in shown", 5000);
    await clickOn("[data-screenshot-dialog=agent] [data-screenshot-image]");
    await until(
      async () => /^data:image\/png;base64,iVBOR/.test(await browser.execute(() => document.querySelector("[data-screenshot-image]")?.src ?? "")),
      "a new picture from the agent browser",
      30000,
    );
  });
});
