// The real torvanel under Xvfb, driven through WebKitWebDriver: the window, the embedded page
// and its policy, the bridge (invoke, events, channels, permissions), extra windows, and keys
// typed into a first start or a relaunch before its page has loaded.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import {
  geometry,
  invokeInPage,
  realInput,
  sourceDir,
  buildDir,
  startDriver,
  startSession,
  startXvfb,
  tempHome,
  until,
  windowsWithRole,
} from "./harness.mjs";

let xvfb, driver, browser, home, launchDir, loopback, elsewhere, elsewhereHits = 0;

function listen(server, host) {
  return new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  launchDir = join(home.home, "project");
  mkdirSync(launchDir);
  // A loopback server the page may reach (it allows any origin) ...
  loopback = createServer((req, res) => {
    if (req.url === "/probe.html") {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<!doctype html><script>
        (async () => {
          let invoked = "no request";
          try {
            const r = await fetch("torvanel://localhost/__ipc/is_headless_mode", { method: "POST", body: "{}",
              headers: { "Content-Type": "application/json" } });
            invoked = "status " + r.status;
          } catch (e) { invoked = "refused"; }
          parent.postMessage({ internals: typeof window.__TORVANEL_INTERNALS__, invoked }, "*");
        })();
      </script>`);
      return;
    }
    res.writeHead(200, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" });
    res.end("loopback ok");
  });
  loopback.port = await listen(loopback, "127.0.0.1");
  // ... and one on another loopback address the policy does not list: it must never be asked.
  elsewhere = createServer((req, res) => {
    elsewhereHits++;
    res.writeHead(200, { "Access-Control-Allow-Origin": "*" });
    res.end("should not be reached");
  });
  elsewhere.port = await listen(elsewhere, "127.0.0.2");
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [launchDir]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  driver?.stop();
  loopback?.close();
  elsewhere?.close();
  xvfb?.stop();
  home?.remove();
});

describe("the main window", () => {
  test("is frameless, titled Torvanel, and grown from 800 x 600 to the 960 x 600 minimum", async () => {
    // The frame names the window after the space's root and the active tab.
    const [main] = await until(async () => {
      const found = await windowsWithRole(xvfb.display, "main");
      return found[0]?.WM_NAME === "project — Ask Torvanel" && found;
    }, "the main window with the frame's title");
    // Motif hints: flags 0x2 (decorations given), decorations 0.
    assert.match(main._MOTIF_WM_HINTS, /^0x2, 0x0,/);
    assert.equal(main.mapped, true);
    assert.deepEqual([main.width, main.height], [960, 600]);
  });

  test("in headless mode stays hidden at its configured 800 x 600, never mapped even for a moment", async () => {
    // Every window mapped on the display from now on, as the X server reports it (line by line,
    // so nothing is held in a buffer when it is stopped).
    const maps = spawn("stdbuf", ["-oL", "xev", "-root", "-event", "substructure"], {
      env: { ...process.env, DISPLAY: xvfb.display },
      stdio: ["ignore", "pipe", "ignore"],
    });
    let events = "";
    maps.stdout.on("data", (d) => (events += d));
    // Time for it to select the root window's events before the app starts.
    await new Promise((r) => setTimeout(r, 300));
    const instance = tempHome();
    const child = spawn(join(buildDir, "torvanel"), ["--headless"], {
      env: { ...process.env, ...instance.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: "" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    try {
      const win = await until(async () => {
        const found = await windowsWithRole(xvfb.display, "main");
        return found.find((w) => Number(w._NET_WM_PID) === child.pid);
      }, "the headless main window");
      assert.equal(win.mapped, false);
      assert.deepEqual([win.width, win.height], [800, 600]);
      await until(() => stderr.includes("Torvanel running in headless daemon mode"), "the headless log line");
      // Past the point where a window made shown would be hidden again.
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(maps.exitCode, null, "xev kept listening");
      const mapped = [...events.matchAll(/MapNotify event[^\n]*\n[^\n]*window (0x[0-9a-f]+)/g)].map((m) => Number(m[1]));
      assert.ok(!mapped.includes(Number(win.id)), `the headless window ${win.id} was mapped`);
    } finally {
      maps.kill("SIGTERM");
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
      instance.remove();
    }
  });
});

describe("the embedded page", () => {
  function expectedScriptDigests() {
    const dist = join(sourceDir, "ui", "dist");
    const digest = (bytes) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
    const scripts = readdirSync(join(dist, "assets"))
      .filter((f) => f.endsWith(".js"))
      .map((f) => digest(readFileSync(join(dist, "assets", f))));
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => digest(m[1]));
    return { scripts, inline };
  }

  test("answers / and /settings with the page, and the entry chunk as a script", async () => {
    const answers = await browser.executeAsync(function (done) {
      (async () => {
        const read = async (path) => {
          const r = await fetch(path);
          return { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"), body: await r.text() };
        };
        const root = await read("/");
        const settings = await read("/settings");
        const entry = document.querySelector('script[type="module"]').getAttribute("src");
        const script = await read(entry);
        done({ root, settings, entry, script: { status: script.status, type: script.type, csp: script.csp } });
      })().catch((e) => done({ error: String(e) }));
    });
    for (const page of [answers.root, answers.settings]) {
      assert.equal(page.status, 200);
      assert.match(page.type, /^text\/html/);
      assert.match(page.body, /<div id="root"><\/div>/);
    }
    assert.match(answers.entry, /^\/assets\/main-[\w-]+\.js$/);
    assert.match(answers.script.type, /^text\/javascript/);
    assert.equal(answers.script.csp, null);

    const { scripts, inline } = expectedScriptDigests();
    // The process shim, the ground colour and the composer's outline.
    assert.equal(inline.length, 3);
    const scriptSrc = answers.root.csp.split("; ").find((d) => d.startsWith("script-src "));
    const listed = scriptSrc.split(" ").slice(1);
    assert.deepEqual(listed.slice(0, 2), ["'self'", "'wasm-unsafe-eval'"]);
    for (const d of [...scripts, ...inline]) assert.ok(listed.includes(d), `script-src lists ${d}`);
    assert.deepEqual(listed.slice(-inline.length), inline);
    assert.equal(answers.root.csp.split("; ").length, 12);
  });

  test("pins the root dark with the ground colour before any stylesheet", async () => {
    const root = await browser.execute(() => ({
      dark: document.documentElement.classList.contains("dark"),
      inline: document.documentElement.getAttribute("style"),
      process: typeof process === "object" && process.platform,
      env: JSON.stringify(process.env),
    }));
    assert.equal(root.dark, true);
    assert.match(root.inline, /background-color: rgb\(6, 6, 19\)/);
    assert.equal(root.process, "browser");
    assert.equal(root.env, "{}");
  });

  test("the policy blocks an undigested inline script and objects, and allows WebAssembly", async () => {
    const result = await browser.executeAsync(function (done) {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.body.appendChild(s);
      const o = document.createElement("object");
      o.data = "/favicon.svg";
      document.body.appendChild(o);
      // The smallest module: magic and version.
      const wasm = WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => true, () => false);
      // Violation events come later, as tasks of their own: wait for both kinds (a loaded
      // machine can take a while), or give up after a few seconds and report what came.
      const start = Date.now();
      const both = () => violations.includes("object-src") && violations.some((d) => d.startsWith("script-src"));
      const settle = (compiled) => (both() || Date.now() - start > 5000 ? done({ ran: window.__inlineRan === true, violations, compiled }) : setTimeout(() => settle(compiled), 50));
      wasm.then(settle);
    });
    assert.equal(result.ran, false);
    assert.ok(result.violations.includes("script-src-elem") || result.violations.includes("script-src"), JSON.stringify(result.violations));
    assert.ok(result.violations.includes("object-src"), JSON.stringify(result.violations));
    assert.equal(result.compiled, true);
  });

  test("fetch reaches loopback HTTP but not other plain-HTTP hosts", async () => {
    const result = await browser.executeAsync(
      function (ok, blocked, done) {
        const get = (url) => fetch(url).then((r) => r.text(), (e) => "failed: " + e);
        Promise.all([get(ok), get(blocked)]).then(([a, b]) => done({ a, b }));
      },
      `http://127.0.0.1:${loopback.port}/x`,
      `http://127.0.0.2:${elsewhere.port}/x`,
    );
    assert.equal(result.a, "loopback ok");
    assert.match(result.b, /^failed/);
    assert.equal(elsewhereHits, 0);
  });
});

describe("the bridge", () => {
  test("an invoke of a real command answers, and the launch folder is handed out once", async () => {
    // The page's workspace takes the launch folder at start; after that it is gone.
    const taken = await until(
      () => browser.execute(() => window.__torvanelTest?.workbench?.launch() ?? null),
      "the launch folder the page took",
    );
    assert.equal(taken, realpathSync(launchDir));
    assert.deepEqual(await invokeInPage(browser, "get_launch_dir"), { ok: null });
    assert.deepEqual(await invokeInPage(browser, "is_headless_mode"), { ok: false });
    assert.deepEqual(await invokeInPage(browser, "no_such_command"), { failed: "Command no_such_command not found" });
  });

  test("an event the back end emits reaches a page listener", async () => {
    const event = await browser.executeAsync(function (done) {
      const i = window.__TORVANEL_INTERNALS__;
      const handler = i.registerChannel((message) => done(message));
      (async () => {
        await i.invoke("plugin:event|listen", { event: "store://change", handler: "__torvanel_channel__:" + handler });
        const rid = await i.invoke("plugin:store|load", { path: "e2e.json", options: { autoSave: false } });
        await i.invoke("plugin:store|set", { rid, key: "answer", value: 42 });
      })().catch((e) => done({ error: String(e) }));
    });
    assert.equal(event.event, "store://change");
    assert.equal(event.payload.key, "answer");
    assert.equal(event.payload.value, 42);
    assert.equal(event.payload.exists, true);
  });

  test("a listener's channel delivers 10,000 messages in order", async () => {
    const result = await browser.executeAsync(function (done) {
      const i = window.__TORVANEL_INTERNALS__;
      const seen = [];
      const handler = i.registerChannel((message) => {
        seen.push(message.payload);
        if (seen.length === 10000) done({ inOrder: seen.every((n, k) => n === k), count: seen.length });
      });
      (async () => {
        await i.invoke("plugin:event|listen", { event: "e2e:order", handler: "__torvanel_channel__:" + handler });
        const sends = [];
        for (let n = 0; n < 10000; n++) sends.push(i.invoke("plugin:event|emit", { event: "e2e:order", payload: n }));
        await Promise.all(sends);
      })().catch((e) => done({ error: String(e) }));
    });
    assert.deepEqual(result, { inOrder: true, count: 10000 });
  });

  test("a plugin operation outside the grants is refused with the ACL message", async () => {
    for (const op of ["set_size", "maximize", "hide"])
      assert.deepEqual(await invokeInPage(browser, `plugin:window|${op}`, { label: "main" }), {
        failed: `Command plugin:window|${op} not allowed by ACL`,
      });
    // Granted operations still answer: the title is the frame's.
    assert.deepEqual(await invokeInPage(browser, "plugin:window|title", { label: "main" }), { ok: await browser.getTitle() });
  });

  test("a page from another origin gets no bridge and cannot invoke", async () => {
    const framed = await browser.executeAsync(function (url, done) {
      window.addEventListener("message", (e) => done(e.data), { once: true });
      const frame = document.createElement("iframe");
      frame.src = url;
      document.body.appendChild(frame);
    }, `http://127.0.0.1:${loopback.port}/probe.html`);
    assert.equal(framed.internals, "undefined");
    assert.notEqual(framed.invoked, "status 200");

    await browser.url(`http://127.0.0.1:${loopback.port}/top`);
    const top = await browser.executeAsync(function (done) {
      fetch("torvanel://localhost/__ipc/is_headless_mode", { method: "POST", body: "{}" }).then(
        (r) => done({ internals: typeof window.__TORVANEL_INTERNALS__, status: r.status }),
        () => done({ internals: typeof window.__TORVANEL_INTERNALS__, status: "refused" }),
      );
    });
    assert.equal(top.internals, "undefined");
    assert.notEqual(top.status, 200);
    await browser.url("torvanel://localhost/");
    await until(async () => (await browser.execute(() => typeof window.__TORVANEL_INTERNALS__)) === "object", "the bridge back");
  });
});

describe("extra windows", () => {
  test("open_new_window three times gives main-1..3, 1200 x 800, shown by their pages, each able to listen", async () => {
    for (let n = 0; n < 3; n++) assert.deepEqual(await invokeInPage(browser, "open_new_window"), { ok: null });
    for (const label of ["main-1", "main-2", "main-3"]) {
      // Made hidden; each page shows its window once it has booted.
      const [w] = await until(async () => {
        const found = await windowsWithRole(xvfb.display, label);
        return found[0]?.mapped && found;
      }, `${label} shown`, 20000);
      assert.match(w.WM_NAME, /Torvanel$/);
      assert.match(w._MOTIF_WM_HINTS, /^0x2, 0x0,/);
      assert.deepEqual([w.width, w.height], [1200, 800]);
    }
    const main = await browser.getWindowHandle();
    const handles = await until(async () => {
      const all = await browser.getWindowHandles();
      return all.length === 4 && all;
    }, "four browsing contexts");
    const labels = [];
    for (const handle of handles.filter((h) => h !== main)) {
      await browser.switchToWindow(handle);
      await until(async () => (await browser.execute(() => typeof window.__TORVANEL_INTERNALS__)) === "object", "a bridge");
      const heard = await browser.executeAsync(function (done) {
        const i = window.__TORVANEL_INTERNALS__;
        const handler = i.registerChannel((message) => done({ label: i.label, payload: message.payload }));
        i.invoke("plugin:event|listen", { event: "e2e:hello", handler: "__torvanel_channel__:" + handler })
          .then(() => i.invoke("plugin:event|emit", { event: "e2e:hello", payload: i.label }))
          .catch((e) => done({ error: String(e) }));
      });
      assert.equal(heard.payload, heard.label);
      labels.push(heard.label);
    }
    assert.deepEqual(labels.sort(), ["main-1", "main-2", "main-3"]);
    await browser.switchToWindow(main);
  });
});

describe("relaunch", () => {
  // On a display of its own: the suite's window would share its keyboard.
  test("keys typed from the window's map, before the page's composer is there, end in the chat's composer with the caret and the focus, unsent even with an Enter", async () => {
    const own = { xvfb: await startXvfb(), home: tempHome() };
    const dir = join(own.home.home, "project");
    mkdirSync(dir);
    const x = (...args) => promisify(execFile)("xdotool", args, { env: { ...process.env, DISPLAY: own.xvfb.display } });
    const inOwn = (body) => own.browser.execute(body);
    try {
      // The first start keeps the layout the next start draws its outline from, once its
      // composer has settled.
      own.driver = await startDriver(own.xvfb.display, own.home.env);
      own.browser = await startSession(own.driver, [dir]);
      await until(() => inOwn(() => !!localStorage.getItem("torvanel.startSkeleton")), "the start layout kept", 30000);
      // The page may be gone before the press is confirmed.
      await realInput(() => own.browser)
        .clickOn('.titlebar-controls button[aria-label="Close"]')
        .catch(() => {});
      await until(async () => (await windowsWithRole(own.xvfb.display, "main")).length === 0, "the window gone", 20000);
      await own.browser.deleteSession().catch(() => {});
      own.driver.stop();

      own.driver = await startDriver(own.xvfb.display, own.home.env);
      const session = startSession(own.driver, [dir]);
      session.catch(() => {});
      const w = await until(async () => (await windowsWithRole(own.xvfb.display, "main")).find((m) => m.mapped), "the window shown", 60000);
      // The keyboard goes where the pointer is on a display without a window manager.
      await x("mousemove", "--sync", String(w.x + Math.round(w.width / 2)), String(w.y + Math.round(w.height / 2)));
      // Typed as fast as the keyboard goes: all of it before the page can draw. The Enter may
      // reach the page only after the chat's own composer is there; it was pressed before.
      await x("type", "--delay", "1", "hello outline");
      await x("key", "Return");
      own.browser = await session;
      const composer = () =>
        inOwn(() => {
          const id = window.__torvanelTest?.chat?.store.getState().activeSessionId;
          const box = id && document.querySelector(`[data-chat-column="${id}"] [data-composer-input]`);
          if (!box) return null;
          return { value: box.value, focused: document.activeElement === box, caret: [box.selectionStart, box.selectionEnd], outline: !!document.getElementById("tv-start-skeleton") };
        });
      const seen = await until(async () => {
        const c = await composer();
        return c?.focused && c.value === "hello outline" && c;
      }, "the typed text in the chat's focused composer", 30000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await composer())}`));
      assert.deepEqual(seen, { value: "hello outline", focused: true, caret: [13, 13], outline: false });
      // Nothing typed was sent on its way, once a late Enter had time to arrive.
      await new Promise((r) => setTimeout(r, 2000));
      assert.equal((await composer())?.value, "hello outline");
      const sent = await inOwn(() => {
        const chat = window.__torvanelTest.chat;
        return chat.store.getState().sessions.flatMap((s) => chat.messages(s.id));
      });
      assert.deepEqual(sent, [], "no chat has a message");
    } finally {
      await own.browser?.deleteSession().catch(() => {});
      own.driver?.stop();
      own.xvfb.stop();
      own.home.remove();
    }
  });
});

describe("first start", () => {
  // On a display of its own, as the relaunch's.
  test("keys typed from the window's map end in the sign-in screen's key field, drawn first from the built-in plan that matches the screen", async () => {
    const own = { xvfb: await startXvfb(), home: tempHome() };
    const x = (...args) => promisify(execFile)("xdotool", args, { env: { ...process.env, DISPLAY: own.xvfb.display } });
    const inOwn = (body) => own.browser.execute(body);
    try {
      own.driver = await startDriver(own.xvfb.display, own.home.env);
      const session = startSession(own.driver, [], { signIn: true });
      session.catch(() => {});
      const w = await until(async () => (await windowsWithRole(own.xvfb.display, "main")).find((m) => m.mapped), "the window shown", 60000);
      await x("mousemove", "--sync", String(w.x + Math.round(w.width / 2)), String(w.y + Math.round(w.height / 2)));
      await x("type", "--delay", "1", "tvl_early");
      own.browser = await session;
      const field = () =>
        inOwn(() => {
          const box = document.querySelector('[data-testid=sign-in-screen] input[aria-label="API key"]');
          if (!box) return null;
          return { value: box.value, focused: document.activeElement === box, outline: !!document.getElementById("tv-start-skeleton") };
        });
      const seen = await until(async () => {
        const f = await field();
        return f?.value === "tvl_early" && f;
      }, "the typed key in the screen's field", 30000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await field())}`));
      assert.deepEqual(seen, { value: "tvl_early", focused: true, outline: false });
      // The plan a first start draws is the screen as it is drawn with nothing typed.
      await inOwn(() => {
        const box = document.querySelector('input[aria-label="API key"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, "");
        box.dispatchEvent(new Event("input", { bubbles: true }));
      });
      const [builtIn, measured] = await until(
        () =>
          inOwn(() => {
            const plan = window.__torvanelTest.account.measureSignIn();
            return plan?.buttons.length === 3 && [JSON.parse(document.getElementById("tv-sign-in-plan").textContent), plan];
          }),
        "the screen with its browser sign-in buttons",
        10000,
      );
      assert.deepEqual(measured, builtIn, "the built-in sign-in plan (index.html) no longer matches the sign-in screen: measure it again");
    } finally {
      await own.browser?.deleteSession().catch(() => {});
      own.driver?.stop();
      own.xvfb.stop();
      own.home.remove();
    }
  });
});
