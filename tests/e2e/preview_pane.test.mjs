// The preview pane in the real app, opened the way a user does: "Open side pane", then the
// picker's "Browser", and an address typed into its bar. Loopback fixture servers stand in for
// a dev server (127.0.0.1) and for a site the pane shows in the back end's web view (127.0.0.2).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { closeAll, invokeInPage, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

let xvfb, driver, browser, home, dev, site;
const requests = [];
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const valueOf = (sel) => browser.execute((q) => document.querySelector(q)?.value ?? null, sel);
const { clickOn, typeText } = realInput(() => browser);
const COMPOSER = "[data-composer-input]";

const LOGS = 250;
const pages = {
  "/": `<!doctype html><title>dev home</title><h1 id="h">Dev home</h1><a id="next" href="/two">two</a>`,
  "/two": `<!doctype html><title>dev two</title><h1 id="h">Page two</h1>`,
  "/noisy": `<!doctype html><head><title>noisy</title></head><body><h1>noisy</h1><script>
    for (let i = 0; i < ${LOGS}; i++) console.log("line " + i);
    setTimeout(() => { throw new Error("widget exploded"); }, 0);
  </script></body>`,
  "/a": `<!doctype html><title>site a</title><body style="margin:0;min-height:100vh;background:#ff00ff"><a id="next" href="/b">b</a>`,
  "/b": `<!doctype html><title>site b</title><body style="margin:0;min-height:100vh;background:#ff00ff"><p>b</p>`,
};

function serve(host) {
  const server = createServer((req, res) => {
    requests.push(`${host} ${req.url}`);
    const page = pages[req.url.split("?")[0]];
    res.writeHead(page ? 200 : 404, {
      "Content-Type": "text/html; charset=utf-8",
    });
    res.end(page ?? "missing");
  });
  return new Promise((resolve) => server.listen(0, host, () => resolve({ server, port: server.address().port })));
}

// Whether anything accepts connections on a loopback port.
const listening = (port) =>
  new Promise((resolve) => {
    const s = connect({ host: "127.0.0.1", port }, () => (s.destroy(), resolve(true)));
    s.on("error", () => resolve(false));
  });

// Where the window shows the fixture site's magenta, in window pixels: the web view over the
// pane draws it, the page's own rendering never does.
async function magentaBox() {
  const [w] = await windowsWithRole(xvfb.display, "main");
  const { stdout } = await promisify(execFile)("import", ["-display", xvfb.display, "-window", w.id, "-depth", "8", "rgb:-"], {
    encoding: "buffer",
    maxBuffer: 64 << 20,
  });
  let box = null;
  for (let y = 0; y < w.height; y++)
    for (let x = 0; x < w.width; x++) {
      const i = (y * w.width + x) * 3;
      if (stdout[i] > 240 && stdout[i + 1] < 16 && stdout[i + 2] > 240) {
        if (!box) box = { left: x, top: y, right: x, bottom: y };
        box.left = Math.min(box.left, x);
        box.right = Math.max(box.right, x);
        box.top = Math.min(box.top, y);
        box.bottom = Math.max(box.bottom, y);
      }
    }
  return (
    box && {
      x: box.left,
      y: box.top,
      width: box.right - box.left + 1,
      height: box.bottom - box.top + 1,
    }
  );
}

async function typeAddress(text) {
  await clickOn("[data-preview-address]");
  await browser.execute(() => {
    const box = document.querySelector("[data-preview-address]");
    box.select();
  });
  await browser.keys(["Backspace"]);
  await typeText(text);
  await browser.keys(["Enter"]);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project);
  dev = await serve("127.0.0.1");
  site = await serve("127.0.0.2");
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await openApp(driver, project);
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  dev?.server.close();
  site?.server.close();
});

describe("the preview pane", () => {
  test("Browser opens a preview whose bar loads a dev server in a frame, where a clicked link loads too", async () => {
    await inPage((t) => {
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    });
    const open = '[data-surface-buttons] [aria-label="Open side pane"]';
    await until(() => exists(open), "the button row", 15000);
    await clickOn(open);
    await until(() => exists("[data-side-pane] [data-panel-action=browser]"), "Browser in the picker", 10000);
    assert.equal((await textOf("[data-side-pane] [data-panel-action=browser]")).trim(), "Browser 0");
    await clickOn("[data-side-pane] [data-panel-action=browser]");
    await until(() => exists("[data-side-pane] [data-preview-empty]"), "the empty preview", 10000);
    assert.match(await textOf("[data-side-pane] [data-preview-empty]"), /Nothing to preview yet/);

    // Nothing typed: the bar says what it wants.
    await typeAddress("");
    assert.equal(await textOf("[data-preview-warning]"), "Enter a URL or pick a port preset.");

    await typeAddress(`localhost:${dev.port}`);
    const frame = "[data-side-pane] iframe[data-preview-frame]";
    await until(() => exists(frame), "the preview frame", 10000);
    assert.equal(await browser.execute((q) => document.querySelector(q).getAttribute("src"), frame), `http://localhost:${dev.port}`);
    assert.equal(await exists("[data-preview-warning]"), false);
    // The tab's title follows the address.
    assert.equal(await inPage((t) => t.workbench.tabs.getState().tabs.find((x) => x.kind === "preview").url), `http://localhost:${dev.port}`);

    await browser.switchToFrame(await browser.$(frame));
    try {
      await until(async () => (await browser.execute(() => document.getElementById("h")?.textContent)) === "Dev home", "the dev page", 15000);
      await (await browser.$("#next")).click();
      await until(async () => (await browser.execute(() => document.getElementById("h")?.textContent)) === "Page two", "the linked page in the frame", 15000);
    } finally {
      await browser.switchToParentFrame();
    }
    assert.ok(requests.includes("127.0.0.1 /two"), requests.join(", "));
    // The app's own page stayed where it was.
    assert.match(await browser.getUrl(), /^torvanel:/);
  });

  test("the port presets, and one with nothing listening warns", async () => {
    const quiet = !(await listening(3000));
    await clickOn("[data-preview-ports]");
    await until(() => exists("[data-port='3000']"), "the port menu", 5000);
    assert.equal(await browser.execute(() => document.querySelectorAll("[data-port]").length), 16);
    if (quiet) {
      await clickOn("[data-port='3000']");
      await until(async () => (await textOf("[data-preview-warning]")) === "No server listening on :3000.", "the no-server warning", 5000);
    }
    await clickOn("[data-preview-ports]");
    await until(async () => !(await exists("[data-port]")), "the port menu closed", 5000);
  });

  test("the snapshot view shows a copy of the page whose console keeps the newest 200, and a runtime error goes to the composer", async () => {
    await typeAddress(`localhost:${dev.port}/noisy`);
    await until(() => exists("[data-side-pane] iframe[data-preview-frame]"), "the live frame", 10000);
    // The live frame is another origin: its console is out of the pane's reach, and it says so.
    await clickOn("[data-preview-console-toggle]");
    await until(async () => /another origin/.test((await textOf("[data-console-notice]")) ?? ""), "the console's notice", 10000);
    await clickOn("[data-preview-console] [aria-label='Close console panel']");
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
    await until(
      async () => (await browser.execute(() => document.querySelector("[data-preview-frame]")?.getAttribute("src") ?? "")).startsWith("torvanel-preview://"),
      "the snapshot frame",
      15000,
    );
    await until(() => exists("[data-preview-error]"), "the runtime error banner", 15000);
    assert.match(await textOf("[data-preview-error]"), /widget exploded/);
    await clickOn("[data-preview-console-toggle]");
    await until(() => exists("[data-preview-console]"), "the console", 5000);
    const lines = await browser.execute(() => [...document.querySelectorAll("[data-console-entry]")].map((e) => e.textContent));
    assert.equal(lines.length, 200);
    assert.equal(await exists("[data-console-notice]"), false);
    assert.match(lines[0], /line 51/);
    assert.match(lines.at(-1), /widget exploded/);

    await clickOn("[data-preview-error] button:nth-of-type(1)");
    await until(async () => /^Please analyze/.test((await valueOf(COMPOSER)) ?? ""), "the fix prompt in the composer", 10000);
    assert.match(
      await valueOf(COMPOSER),
      /^Please analyze and fix this runtime error in the preview:\n\nError: (Uncaught )?Error: widget exploded(\n\nStack trace:\n[^]+)?$/,
    );
  });

  test("a heading edited in place becomes an update request in the composer, unsent; Escape puts the text back", async () => {
    const editHeading = async (text, key) => {
      await browser.switchToFrame(await browser.$("[data-side-pane] iframe[data-preview-frame]"));
      try {
        // A double-click that arrives while the app moves the focus elsewhere is made again.
        const editable = () => browser.execute(() => document.querySelector("h1").isContentEditable);
        for (let attempt = 1; ; attempt++) {
          await (await browser.$("h1")).doubleClick();
          if (await until(editable, "the heading editable", 3000).catch(() => attempt >= 3 && Promise.reject(new Error("the heading never became editable"))))
            break;
        }
        await browser.execute(() => document.getSelection().selectAllChildren(document.querySelector("h1")));
        await typeText(text);
        await browser.keys([key]);
        await until(async () => !(await browser.execute(() => document.querySelector("h1").isContentEditable)), "the edit finished", 5000);
        return await browser.execute(() => document.querySelector("h1").textContent);
      } finally {
        await browser.switchToParentFrame();
      }
    };
    const request = 'Please update the text content of the <h1> element (selector: "html > body > h1") from "noisy" to "Loud page".';
    assert.equal(await editHeading("Loud page", "Enter"), "Loud page");
    await until(async () => ((await valueOf(COMPOSER)) ?? "").endsWith(`\n\n${request}`), "the update request in the composer", 10000);
    assert.equal(await editHeading("zzz", "Escape"), "Loud page");
    // Still in the composer, not sent (a sent message leaves the composer empty).
    assert.ok((await valueOf(COMPOSER)).endsWith(request));
  });

  test("another site opens in the back end's web view, and a followed link moves the address bar", async () => {
    await clickOn("[data-preview-console] [aria-label='Close console panel']");
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
    const url = `http://127.0.0.2:${site.port}/a`;
    await typeAddress(url);
    await until(() => exists("[data-preview-native]"), "the native view's place", 10000);
    await until(
      async () => (await browser.execute(() => document.querySelector("[data-preview-pane]")?.dataset.previewContent)) === "native",
      "the native engine",
      10000,
    );
    await until(() => requests.includes("127.0.0.2 /a"), "the site's page requested", 15000);
    const label = await browser.execute(() => document.querySelector("[data-preview-native]").dataset.previewNative);
    assert.match(label, /^preview-browser-[A-Za-z0-9_-]+$/);
    await until(
      async () =>
        (
          await invokeInPage(browser, "preview_webview_eval", {
            script: "document.title",
            label,
          })
        ).ok === null,
      "the view answers",
      10000,
    );
    await until(
      async () => {
        await invokeInPage(browser, "preview_webview_eval", {
          script: "document.getElementById('next')?.click()",
          label,
        });
        return requests.includes("127.0.0.2 /b");
      },
      "the link followed",
      15000,
    );
    await until(async () => (await valueOf("[data-preview-address]")) === `http://127.0.0.2:${site.port}/b`, "the bar following the link", 10000);
  });

  test("the web view sits on the pane's place at the app's zoom, steps aside for a dialog and the console, and a pane hidden long enough lets go of it", async () => {
    await browser.execute(() => document.documentElement.style.setProperty("--app-zoom", "1.2"));
    const expected = async () =>
      browser.execute(() => {
        const r = document.querySelector("[data-preview-native]").getBoundingClientRect();
        return {
          x: r.x * 1.2,
          y: r.y * 1.2,
          width: r.width * 1.2,
          height: r.height * 1.2,
        };
      });
    const near = (a, b) => ["x", "y", "width", "height"].every((k) => Math.abs(a[k] - b[k]) <= 1);
    let seen = null;
    await until(async () => (seen = await magentaBox()) && near(seen, await expected()), "the view on the pane", 15000).catch(async (e) => {
      throw new Error(`${e.message}: drawn at ${JSON.stringify(seen)}, the pane at ${JSON.stringify(await expected())}`);
    });

    // A dialog of the app: the new-file dialog.
    await browser.execute(() =>
      window.dispatchEvent(
        new CustomEvent("torvanel:ui-action", {
          detail: { action: "new-editor" },
        }),
      ),
    );
    await until(() => exists('[role="dialog"]'), "the dialog", 5000);
    await until(async () => (await magentaBox()) === null, "the view hidden under the dialog", 10000);
    await browser.keys(["Escape"]);
    await until(async () => !(await exists('[role="dialog"]')), "the dialog closed", 5000);
    await until(async () => (await magentaBox()) !== null, "the view back", 10000);

    await clickOn("[data-preview-console-toggle]");
    await until(async () => (await magentaBox()) === null, "the view hidden behind the console", 10000);
    assert.match(await textOf("[data-console-notice]"), /native web view/);
    await clickOn("[data-preview-console] [aria-label='Close console panel']");
    await until(async () => (await magentaBox()) !== null, "the view back after the console", 10000);

    // Hidden past the (shortened) delay, the pane drops its page; shown again, it loads it anew.
    await inPage((t) => (t.preview.suspension.delayMs = 300));
    const loads = () => requests.filter((r) => r === "127.0.0.2 /b").length;
    const before = loads();
    await clickOn('[data-side-pane] [aria-label="Collapse side pane"]');
    await until(
      async () => (await browser.execute(() => document.querySelector("[data-preview-pane]")?.hasAttribute("data-live") ?? "missing")) === false,
      "the pane suspended",
      10000,
    );
    await until(async () => (await magentaBox()) === null, "the view gone", 10000);
    await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
    await until(async () => loads() > before, "the page loaded again", 15000);
    await until(async () => (await magentaBox()) !== null, "the view shown again", 10000);
    await inPage((t) => (t.preview.suspension.delayMs = 30000));
  });

  test("in the Tablet and Mobile views the web view stays inside the pane's area and off its control rail", async () => {
    const windowBox = (sel) =>
      browser.execute((q) => {
        const el = document.querySelector(q);
        let zoom = 1;
        for (let n = el.parentElement; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
        const r = el.getBoundingClientRect();
        return { left: r.left * zoom, top: r.top * zoom, right: r.right * zoom, bottom: r.bottom * zoom };
      }, sel);
    for (const view of ["Tablet", "Mobile", "Desktop"]) {
      await clickOn(`[data-side-pane] .tv-preview-rail button[title^="${view} View"]`);
      await until(() => exists(`[data-side-pane] [data-viewport="${view.toLowerCase()}"]`), `the ${view} frame`, 5000);
      // The view is placed on the next frames; what it settles on is what counts.
      await new Promise((resolve) => setTimeout(resolve, 600));
      const area = await windowBox("[data-side-pane] .tv-preview-area");
      const rail = await windowBox("[data-side-pane] .tv-preview-rail");
      const place = await windowBox("[data-side-pane] [data-preview-native]");
      const right = Math.min(area.right, place.right);
      const bottom = Math.min(area.bottom, place.bottom);
      const near = (a) => a && Math.abs(a.x - Math.max(area.left, place.left)) <= 2 && Math.abs(a.x + a.width - right) <= 2 && Math.abs(a.y + a.height - bottom) <= 2;
      let seen = null;
      await until(async () => near((seen = await magentaBox())), `the ${view} view inside the area`, 10000).catch((e) => {
        throw new Error(`${e.message}: drawn at ${JSON.stringify(seen)}, the area ${JSON.stringify(area)}, its place ${JSON.stringify(place)}`);
      });
      assert.ok(seen.x + seen.width <= rail.left + 1, `${view}: the rail stays uncovered`);
    }
  });

  test("the mode strip's Agent Browser shows the agent's headless browser on the page, its bar reading Ready", async () => {
    await typeAddress(`localhost:${dev.port}/two`);
    await until(() => exists("[data-side-pane] iframe[data-preview-frame]"), "the live frame", 10000);
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(1)");
    await until(() => exists("[data-preview-mode=agent]"), "the agent mode strip", 5000);
    await until(() => exists("[data-agent-shot]"), "the agent browser's screenshot", 60000);
    assert.match(await browser.execute(() => document.querySelector("[data-agent-shot]").src), /^data:image\/png;base64,/);
    await until(async () => (await textOf("[data-agent-status]")) === "Ready", "the bar reading Ready", 10000);
    // Only the pane shows the agent's page: no other preview tab opened for it.
    assert.equal(await browser.execute(() => document.querySelectorAll("[data-preview-pane]").length), 1);
  });
});
