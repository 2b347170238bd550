// Starts what an end-to-end run needs: a private X server (Xvfb), WebKitWebDriver, and a
// webdriverio session on the real torvanel; plus small helpers over xprop and xwininfo.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
export const sourceDir = process.env.TORVANEL_SOURCE_DIR;
export const buildDir = process.env.TORVANEL_BUILD_DIR;
const uiRequire = createRequire(join(sourceDir, "ui", "package.json"));
const { remote } = await import(uiRequire.resolve("webdriverio"));

// An X server on a display number it picks itself.
export async function startXvfb() {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-maxclients", "512", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { display, stop: () => child.kill("SIGTERM") };
}

export async function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, deadlineMs) {
  const start = Date.now();
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    if (Date.now() - start > deadlineMs) throw new Error(`WebKitWebDriver did not answer on ${port}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A home of its own for every app instance, so nothing reads the real one. The animated
// background behind the chat starts off: under Xvfb each of its frames is drawn in software,
// which slows every other test in the page and adds to the frames the canvas tests count. The
// tests of the background turn it on themselves.
export function tempHome() {
  const home = mkdtempSync(join(tmpdir(), "torvanel-e2e-"));
  const data = join(home, ".local/share", "app.torvanel");
  mkdirSync(data, { recursive: true });
  // First-run setup counts as done, so no setup tab opens in suites about other views; the
  // setup's own tests remove the mark.
  writeFileSync(join(data, "torvanel-settings.json"), JSON.stringify({ atmosphereIntensity: "off", onboardingComplete: true }));
  // Memory starts off too: its extraction after each turn is a model call of its own, which
  // would take replies scripted for a test's turns. The memory tests turn it on themselves.
  writeFileSync(join(data, "harness-memory.json"), JSON.stringify({ enabled: false, items: [], optIn: {} }));
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_STATE_HOME: join(home, ".local/state"),
      // Mesa's shader cache is written into the home by WebKit's processes, which can outlive
      // the session by seconds; no test needs it.
      MESA_SHADER_CACHE_DISABLE: "true",
    },
    // A web process of the app may still be finishing a write when the app has exited. A home
    // that still cannot be removed is left in the temporary folder: cleaning up is not what the
    // tests check.
    remove: () => {
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (error) {
        console.warn(`[e2e] left ${home} behind: ${error.message}`);
      }
    },
  };
}

// WebKitWebDriver started with the app's environment; it launches torvanel for each session.
// The free port is picked before the driver binds it, so another process may take it first:
// a driver that does not answer is replaced on a new port. `restart` replaces it the same way.
// The app runs in the driver's folder (`cwd`, else this process's), its current workspace.
export async function startDriver(display, env, { cwd } = {}) {
  const driver = { port: 0, child: null };
  const launch = async () => {
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
        cwd,
        env: { ...process.env, ...env, DISPLAY: display, TORVANEL_AUTOMATION: "1", WAYLAND_DISPLAY: "" },
        stdio: ["ignore", "ignore", "inherit"],
      });
      try {
        await waitForPort(port, 15000);
        driver.port = port;
        driver.child = child;
        return;
      } catch (e) {
        child.kill("SIGKILL");
        if (attempt >= 3) throw e;
      }
    }
  };
  driver.stop = () => driver.child?.kill("SIGTERM");
  driver.restart = async () => {
    driver.child?.kill("SIGKILL");
    await launch();
  };
  await launch();
  return driver;
}

// A session on the app. On a loaded machine the first session of a driver now and then never
// comes up (the app launched for it gets no window); such a session is given up after a minute
// and tried once more on a fresh driver. `driver` may be a bare port, which gets no retry.
// Unless `signIn` is set, the sign-in screen is skipped as a user's "Skip for now" would, so
// suites about other views start on the frame.
export async function startSession(driver, args = [], { signIn = false } = {}) {
  const browser = await startBareSession(driver, args);
  // The session can come up before the page has run its entry script, which installs the
  // handle; skipped before that, the screen would stay and the frame never mount.
  if (!signIn)
    await until(
      () =>
        browser
          .execute(() => {
            const account = window.__torvanelTest?.account;
            account?.skip();
            return !!account;
          })
          .catch(() => false),
      "the page's account handle, to skip the sign-in screen",
      60000,
    );
  return browser;
}

async function startBareSession(driver, args) {
  const attempts = typeof driver === "object" ? 2 : 1;
  for (let attempt = 1; ; attempt++) {
    const port = typeof driver === "object" ? driver.port : driver;
    try {
      return await remote({
        hostname: "127.0.0.1",
        port,
        path: "/",
        logLevel: "error",
        connectionRetryCount: 0,
        connectionRetryTimeout: 60000,
        capabilities: {
          "webkitgtk:browserOptions": { binary: join(buildDir, "torvanel"), args: ["--automation", ...args] },
        },
      });
    } catch (error) {
      if (attempt >= attempts) throw error;
      console.warn(`[e2e] no session on attempt ${attempt} (${error.message}); trying a fresh driver`);
      await driver.restart();
    }
  }
}

// Runs `body(handle, ...args)` in the page with its test handle; resolves {ok} or {failed}.
// The body goes over as script text for the driver to run, as any WebDriver script does.
export function inPage(browser, body, ...args) {
  const script = `
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    const handle = window.__torvanelTest;
    if (!handle) return done({ failed: "no test handle" });
    Promise.resolve()
      .then(() => (${body.toString()})(handle, ...args))
      .then(
        (value) => done({ ok: value === undefined ? null : value }),
        (error) => done({ failed: typeof error === "string" ? error : String(error) }),
      );`;
  return browser.executeAsync(script, ...args);
}

// The app opened on `folder` through `driver`, once its page has hydrated the chats and
// restored the spaces: where most real-page tests begin.
export async function openApp(driver, folder, options = {}) {
  const browser = await startSession(driver, [folder], options);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat handle", 30000);
  await browser.setTimeout({ script: 60000 });
  await pageValue(browser, async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
  });
  await until(() => pageValue(browser, (t) => t.workbench.tabs.getState().booted), "the spaces restore", 20000);
  return browser;
}

// The same, answering the body's value and throwing what failed.
export async function pageValue(browser, body, ...args) {
  const r = await inPage(browser, body, ...args);
  if (r.failed !== undefined) throw new Error(r.failed);
  return r.ok;
}

// Ends a test file's session and what it ran on, each only if it was started: the window,
// the driver, the file's own peers (each stopped), Xvfb and the temporary home.
export async function closeAll({ browser, driver, peers = [], xvfb, home }) {
  await browser?.deleteSession().catch(() => {});
  driver?.stop();
  for (const peer of peers) peer?.stop();
  xvfb?.stop();
  home?.remove();
}

// Points the page's Ollama preset at the fake provider (startFake) and chooses it as the chat's
// one model, under the given permission mode.
export async function useFakeModel(browser, url, model, permissionMode) {
  await pageValue(
    browser,
    async (t, url, model, mode) => {
      await t.hydrated();
      await t.setPreference("ollamaBaseURL", url);
      await t.setPreference("ollamaModelId", model);
      await t.setPreference("permissionMode", mode);
      const s = t.chat.store.getState();
      await s.hydrateSessions();
      s.setModelMode("specific");
      s.setSelectedModelId("ollama-local");
    },
    url,
    model,
    permissionMode,
  );
}

// Runs an invoke in the page; resolves {ok: value} or {error: text}.
export async function invokeInPage(browser, command, args = {}) {
  return browser.executeAsync(
    function (command, args, done) {
      window.__TORVANEL_INTERNALS__.invoke(command, args).then(
        (value) => done({ ok: value === undefined ? null : value }),
        (error) => done({ failed: String(error) }),
      );
    },
    command,
    args,
  );
}

// The top-level X windows of `display` whose WM_WINDOW_ROLE is `role`.
export async function windowsWithRole(display, role) {
  const stdout = await windowTree(display);
  // Any named top-level window: the frame titles its windows after their spaces and tabs.
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "[^"\n]*"/gm)].map((m) => m[1]);
  const found = [];
  for (const id of ids) {
    // A window may be gone between the listing and the look at it.
    const props = await xprop(display, id).catch(() => null);
    if (!props) continue;
    if (props.WM_WINDOW_ROLE !== role) continue;
    const box = await geometry(display, id).catch(() => null);
    if (box) found.push({ id, ...props, ...box });
  }
  return found;
}

// xwininfo fails the whole listing when a window is destroyed while it walks the tree (a window
// that is closing); the listing is then taken again.
async function windowTree(display) {
  for (let attempt = 1; ; attempt++) {
    try {
      const { stdout } = await run("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } });
      return stdout;
    } catch (error) {
      if (attempt >= 5 || !/Bad (Window|Drawable)|Can't query window tree/.test(String(error.message))) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

export async function xprop(display, id) {
  const { stdout } = await run("xprop", ["-id", id, "WM_NAME", "WM_WINDOW_ROLE", "_MOTIF_WM_HINTS", "_NET_WM_PID"], {
    env: { ...process.env, DISPLAY: display },
  });
  const out = {};
  for (const line of stdout.split("\n")) {
    const m = line.match(/^(\w+)\([^)]*\) = (.*)$/);
    if (m) out[m[1]] = m[2].startsWith('"') ? quotedText(m[2]) : m[2];
  }
  return out;
}

// xprop's quoted text: octal escapes are the bytes of UTF-8 text.
function quotedText(quoted) {
  const bytes = [];
  const body = quoted.slice(1, -1);
  for (let i = 0; i < body.length; i++) {
    if (body[i] === "\\" && /^[0-7]{3}$/.test(body.slice(i + 1, i + 4))) {
      bytes.push(parseInt(body.slice(i + 1, i + 4), 8));
      i += 3;
    } else if (body[i] === "\\") bytes.push(body.charCodeAt(++i));
    else bytes.push(...Buffer.from(body[i], "utf8"));
  }
  return Buffer.from(bytes).toString("utf8");
}

export async function geometry(display, id) {
  const { stdout } = await run("xwininfo", ["-id", id], { env: { ...process.env, DISPLAY: display } });
  const num = (name) => Number(stdout.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { width: num("Width"), height: num("Height"), mapped: /Map State: IsViewable/.test(stdout) };
}

// Polls fn until it gives a true value. The default wait is long: on a shared machine under
// load the page can take many seconds to boot or to answer, and a wait only ends early on
// success, so a long one costs a passing test nothing.
export async function until(fn, what, timeoutMs = 30000) {
  const start = Date.now();
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The fake provider process (tests/support/fake_provider_serve): its base URL, the model calls
// it has seen (with their bodies), the held-open streams whose client hung up, and scripts of
// replies per model.
export async function startFake() {
  const child = spawn(join(buildDir, "tests", "fake_provider_serve"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const next = () => new Promise((resolve) => lines.once("line", resolve));
  const url = await Promise.race([next(), new Promise((_, reject) => child.once("error", reject))]);
  // One question at a time: each answer is one line.
  let queue = Promise.resolve();
  const ask = (line) => {
    const answer = queue.then(() => {
      const reply = next();
      child.stdin.write(`${line}\n`);
      return reply;
    });
    queue = answer.catch(() => {});
    return answer;
  };
  return {
    url,
    requests: async () => JSON.parse(await ask("requests")),
    hangups: async () => Number(await ask("hangups")),
    script: async (model, replies) => {
      const answer = await ask(`script ${model} ${JSON.stringify(replies)}`);
      if (answer !== "ok") throw new Error(`fake provider: ${answer}`);
    },
    stop: () => child.stdin.end(),
  };
}

// The everything MCP server (tests/modules/mcp/peer) over Streamable HTTP on a free loopback
// port, once it listens: its port, its endpoint URL and how to stop it.
export const EVERYTHING_SERVER = join(sourceDir, "tests", "modules", "mcp", "peer", "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
export async function startEverythingHttp() {
  const port = await freePort();
  const child = spawn(process.execPath, [EVERYTHING_SERVER, "streamableHttp"], { env: { ...process.env, PORT: String(port) }, stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  child.stderr.on("data", (d) => (said += d));
  await until(async () => /listening on port/.test(said), "the HTTP server", 20000);
  return { port, url: `http://127.0.0.1:${port}/mcp`, stop: () => child.kill() };
}

// The first file called `name` below `dir`, or null.
export function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

// The answer the model was sent for one tool call, in the last of the model requests `bodies`.
export const answerTo = (bodies, id) => bodies.at(-1).messages.find((m) => m.role === "tool" && m.tool_call_id === id)?.content ?? null;
// That answer's value: a JSON text read (twice when the value was itself sent as JSON text).
export function answerValue(bodies, id) {
  let v = answerTo(bodies, id);
  for (let i = 0; i < 2 && typeof v === "string"; i++) {
    try {
      v = JSON.parse(v);
    } catch {
      break;
    }
  }
  return v;
}

// Real pointer input (WebDriver actions) at where the page draws things; `browser` answers the
// current session. The helpers: boxOf (an element's viewport box), centre, hitIs (what the page
// draws at a point), pointer (a move and presses), drag, clickOn (a checked real click),
// press (the same after scrolling it into view), pressButton (the button in a scope with a
// given text or label), typeText (real keys).
export function realInput(browser) {
  // The viewport box of the first element matching `sel`. Inside the page's CSS zoom WebKit
  // answers getBoundingClientRect in the zoomed content's own units, while the pointer moves in
  // viewport pixels: the box is scaled by the zoom of the element's ancestors.
  const boxOf = (sel) =>
    browser().execute((q) => {
      const el = document.querySelector(q);
      if (!el) return null;
      let zoom = 1;
      for (let n = el.parentElement; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
      // A link that wraps is pressed on its first line.
      const r = el.getClientRects()[0] ?? el.getBoundingClientRect();
      return { left: r.left * zoom, top: r.top * zoom, width: r.width * zoom, height: r.height * zoom };
    }, sel);
  const centre = (b) => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });
  // What the page draws at a viewport point: "top" when it is `sel` or inside it.
  const hitIs = (sel, p) =>
    browser().execute(
      (q, x, y) => {
        const hit = document.elementFromPoint(x, y);
        if (!hit) return `outside the ${innerWidth}×${innerHeight} view at (${Math.round(x)}, ${Math.round(y)})`;
        return document.querySelector(q)?.contains(hit) ? "top" : `covered by ${hit.className || hit.tagName}`;
      },
      sel,
      p.x,
      p.y,
    );

  // A pointer action at viewport coordinates: a move, then the given presses.
  async function pointer(x, y, presses, button = 0) {
    let chain = browser().action("pointer", { parameters: { pointerType: "mouse" } }).move({ x: Math.round(x), y: Math.round(y), origin: "viewport" });
    for (let i = 0; i < presses; i++) chain = chain.down({ button }).up({ button });
    await chain.perform();
  }
  async function drag(from, to, steps = 2) {
    let chain = browser().action("pointer", { parameters: { pointerType: "mouse" } }).move({ x: Math.round(from.x), y: Math.round(from.y), origin: "viewport" }).down({ button: 0 });
    for (let i = 1; i <= steps; i++)
      chain = chain.move({ x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: Math.round(from.y + ((to.y - from.y) * i) / steps), origin: "viewport", duration: 80 });
    await chain.up({ button: 0 }).perform();
  }
  // A real click at the centre of `sel`, once the page draws it there and it has stopped moving
  // (a side pane still opening moves its picker). Now and then the driver's first moves after
  // the window was resized land elsewhere: a press that did not reach `sel` is made again.
  // The press is seen at its pointerdown: a control that cancels that event (a choice list's
  // trigger opens on it) gets no mousedown, and pressing it again would land on its open list.
  // On a loaded machine a press can reach the page seconds late: one not seen yet is waited
  // for, and a target gone by then (a menu item that closed its menu) took it. A press seen
  // landing on something else (a toast drawn over a menu) that took the target away fails.
  async function clickOn(sel, button = 0) {
    for (let attempt = 1; ; attempt++) {
      await browser().execute((q, b) => {
        window.__pressed = null;
        const note = (e) => {
          if (e.button !== b) return;
          window.__pressed = !!document.querySelector(q)?.contains(e.target);
          const t = e.target instanceof Element ? e.target : null;
          window.__pressedOn = t ? `${t.tagName.toLowerCase()} "${(t.textContent ?? "").trim().slice(0, 80)}"` : String(e.target);
          document.removeEventListener("pointerdown", note, true);
          document.removeEventListener("mousedown", note, true);
        };
        document.addEventListener("pointerdown", note, true);
        document.addEventListener("mousedown", note, true);
      }, sel, button);
      await pressOn(sel, button);
      const reached = await until(
        async () => {
          const v = await browser().execute(() => window.__pressed);
          return v === null ? null : { v };
        },
        "the press",
        5000,
      ).catch(() => null);
      if (reached?.v === true) return;
      if (!(await browser().execute((q) => !!document.querySelector(q), sel))) {
        if (reached?.v === false) throw new Error(`the press for ${sel} landed on ${await browser().execute(() => window.__pressedOn)}, and ${sel} is gone`);
        return;
      }
      if (attempt >= 3) return;
      console.warn(`[e2e] the press for ${sel} landed elsewhere; pressing again`);
    }
  }
  async function pressOn(sel, button) {
    const p = await steadyPoint(sel);
    await pointer(p.x, p.y, 1, button);
  }
  // The centre of `sel` once the page draws it there on top and it has stopped moving.
  async function steadyPoint(sel) {
    let last = null;
    let same = 0;
    let seen = "missing";
    const p = await until(async () => {
      const b = await boxOf(sel);
      if (!b || b.width === 0) return null;
      const c = centre(b);
      same = last && Math.abs(last.x - c.x) < 0.5 && Math.abs(last.y - c.y) < 0.5 ? same + 1 : 0;
      last = c;
      seen = await hitIs(sel, c);
      if (same < 2 || seen !== "top") return null;
      await new Promise((r) => setTimeout(r, 50));
      return c;
    }, `${sel} shown`, 15000).catch((error) => {
      throw new Error(`${error.message} (${seen})`);
    });
    return p;
  }
  // A right-click on `sel` with the X server's own pointer, in the app's window on `display`;
  // answers the viewport point it pressed.
  // The driver's right button release reaches the page as a left mouseup and a click, which
  // presses the control under the menu; a user's right-click sends neither.
  async function rightClickOn(sel, display) {
    const p = await steadyPoint(sel);
    const id = (await xTool(display, "xdotool", ["search", "--onlyvisible", "--classname", "torvanel"])).trim().split("\n")[0];
    await xTool(display, "xdotool", ["mousemove", "--window", id, String(Math.round(p.x)), String(Math.round(p.y)), "click", "3"]);
    return p;
  }
  // Typed with the real keyboard one key at a time: the driver drops the second of two equal
  // keys sent in one sequence ("sleep" arrives as "slep").
  async function typeText(text) {
    for (const key of text) await browser().keys([key]);
  }
  async function press(sel) {
    await browser().execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), sel);
    await clickOn(sel);
  }
  // The button is looked for until it is there (a menu or dialog may still be drawing its items).
  async function pressButton(scope, label) {
    const find = () => browser().execute(
      (q, text) => {
        document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target"));
        const hit = [...document.querySelectorAll(`${q} button`)].find((b) => b.textContent.trim() === text || b.getAttribute("aria-label") === text);
        if (!hit) return null;
        hit.setAttribute("data-test-target", "");
        return "button[data-test-target]";
      },
      scope,
      label,
    );
    const sel = await until(find, `a "${label}" button in ${scope}`, 5000).catch(() => null);
    if (!sel) throw new Error(`no "${label}" button in ${scope}`);
    await press(sel);
  }
  return { boxOf, centre, hitIs, pointer, drag, clickOn, rightClickOn, press, pressButton, typeText };
}

// A private D-Bus session bus that activates nothing: a service is there only when a test
// starts it. Its address goes into the app's environment as DBUS_SESSION_BUS_ADDRESS.
// The settings window the way a user opens it (Ctrl+,), at `page` of its page list (General
// first, so a page already shown is opened again from the list).
export async function openSettingsWindowAt(browser, page) {
  const { clickOn, press } = realInput(() => browser);
  const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
  if (!(await exists("[data-settings-window]"))) {
    await clickOn("body");
    await browser.keys(["Control", ","]);
    await browser.keys(["Control"]);
    await until(() => exists("[data-settings-window]"), "the settings window", 10000);
  }
  await press('[data-settings-window] [data-settings-page="general"]');
  await press(`[data-settings-window] [data-settings-page="${page}"]`);
  await until(() => exists(`[data-settings-section="${page}"]`), `the ${page} page`, 10000);
}

// A preview in the side pane the way a user opens one: "Open side pane", then the picker's
// "Browser"; answers once the preview's address bar is there.
export async function openBrowserPane(browser) {
  const { clickOn } = realInput(() => browser);
  const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
  const open = '[data-surface-buttons] [aria-label="Open side pane"]';
  await until(() => exists(open), "the button row", 15000);
  await clickOn(open);
  await until(() => exists("[data-side-pane] [data-panel-action=browser]"), "Browser in the picker", 10000);
  await clickOn("[data-side-pane] [data-panel-action=browser]");
  await until(() => exists("[data-side-pane] [data-preview-address]"), "the preview", 10000);
}

// A new terminal as a user opens one: the chat's "Open side pane", or the pane's "+" when it is
// open, then the picker's "Terminal"; answers the side pane's tab and the terminal's leaf once
// its pane shows a prompt, is drawn, and has the keys (pressed on with the real pointer).
export async function openTerminalTab(browser) {
  const { boxOf, clickOn } = realInput(() => browser);
  const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
  const sideTabs = () => browser.execute(() => [...document.querySelectorAll("[data-side-pane] [data-side-tab]")].map((e) => e.getAttribute("data-side-tab")));
  const activeSideTab = () => browser.execute(() => document.querySelector("[data-side-pane] [data-side-tab][aria-selected=true]")?.getAttribute("data-side-tab") ?? null);
  const before = await sideTabs();
  if (await exists('[data-surface-buttons] [aria-label="Open side pane"]')) await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
  else await clickOn('[data-side-pane] [aria-label="New tab in the side pane"]');
  // The side pane grows open from nothing: pressed once it has its width.
  await until(
    () =>
      browser.execute(() => {
        const pane = document.querySelector("[data-side-pane]");
        return !!pane && Math.abs(pane.getBoundingClientRect().width - Number(pane.getAttribute("data-width"))) < 1;
      }),
    "the side pane open",
    10000,
  );
  await clickOn("[data-side-pane] [data-host-tab][data-shown] [data-new-tab] [data-panel-action=terminal]");
  const id = await until(async () => {
    const tab = await activeSideTab();
    return tab && !before.includes(tab) && (await exists(`[data-host-tab="${tab}"] [data-pane-leaf]`)) && tab;
  }, "the new terminal in the side pane", 15000).catch(async (error) => {
    const state = await browser.execute(() => [...document.querySelectorAll("[data-side-pane] [data-side-tab]")].map((e) => `${e.getAttribute("data-side-tab")}:${e.getAttribute("aria-selected")}:${e.textContent}`));
    throw new Error(`${error.message}; the strip: ${JSON.stringify(state)}`);
  });
  const leaf = await browser.execute((i) => document.querySelector(`[data-host-tab="${i}"] [data-pane-leaf]`).getAttribute("data-pane-leaf"), id);
  const screen = () => pageValue(browser, (t, l) => t.terminal.screen(l), leaf);
  await until(async () => /[$#] ?$/m.test(await screen()), `a prompt in ${leaf}`, 30000);
  await until(async () => (await boxOf(`[data-pane-leaf="${leaf}"] .xterm-screen`))?.width > 0, "the terminal drawn", 10000);
  await clickOn(`[data-pane-leaf="${leaf}"] .xterm-screen`);
  await until(() => browser.execute((l) => !!document.activeElement?.closest(`[data-pane-leaf="${l}"]`), leaf), "the keys in the terminal", 5000);
  return { id, leaf };
}

export async function startSessionBus() {
  const folder = mkdtempSync(join(tmpdir(), "torvanel-bus-"));
  const config = join(folder, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
  );
  const child = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const address = await Promise.race([
    new Promise((resolve) => lines.once("line", resolve)),
    new Promise((_, reject) => child.once("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)))),
  ]);
  return {
    address,
    stop: () => {
      child.kill("SIGTERM");
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The fake org.freedesktop.Notifications server of tests/platform/support on `bus`: the Notify
// calls it has had, in order, and `invoke` to act on one as a click would.
export async function startNotificationServer(bus) {
  const child = spawn("/usr/bin/python3", [join(sourceDir, "tests/platform/support/fake_notification_server.py")], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const seen = [];
  const ready = new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the notification server exited with ${code}`)));
    lines.on("line", (line) => (line === "ready" ? resolve() : seen.push(JSON.parse(line))));
  });
  await ready;
  return {
    notifications: () => [...seen],
    invoke: (id, key = "default") => child.stdin.write(`invoke ${id} ${key}\n`),
    stop: () => child.stdin.end(),
    stopped: () => new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve))),
  };
}

// Runs an X client tool (xdotool, xprop) on `display`; resolves its output.
export async function xTool(display, program, args) {
  const { stdout } = await run(program, args, { env: { ...process.env, DISPLAY: display } });
  return stdout;
}

// The system dialog (a GTK window outside the page) of the given title, once it shows; then
// closed with Escape. GTK may map more than one window of that title (or replace the first), so
// each shown one is pressed, newest first, until none is left.
export async function systemDialog(display, title, timeoutMs = 90000) {
  const x = (...args) => run("xdotool", args, { env: { ...process.env, DISPLAY: display } });
  const shown = () =>
    x("search", "--onlyvisible", "--name", `^${title}$`).then(
      (r) => r.stdout.trim().split("\n").filter(Boolean).reverse(),
      () => [],
    );
  // Whether xdotool says the key went is no measure: a dialog that closes on the key press is
  // gone before the release, and xdotool then fails on the missing window.
  const escape = (win) =>
    x("windowfocus", "--sync", win)
      .then(() => x("key", "--window", win, "Escape"))
      .catch(() => {});
  // A toolkit chooser can take long to map on a loaded machine (it reads its places first).
  // When it never shows, the error names the windows the display does have, which tells a
  // chooser that opened under another title from one that never opened.
  await until(async () => (await shown()).length > 0, `the "${title}" dialog`, timeoutMs).catch(async (error) => {
    const tree = await run("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } }).then(
      (r) => r.stdout.split("\n").filter((l) => /"[^"]+"/.test(l)).map((l) => l.trim()).slice(0, 30).join("; "),
      (e) => `no window list: ${e.message}`,
    );
    throw new Error(`${error.message}; the display has: ${tree}`);
  });
  // An Escape that reached the dialog before it took keys leaves it open: press again until it goes.
  await until(async () => {
    const open = await shown();
    if (open.length === 0) return true;
    for (const win of open) await escape(win);
    await new Promise((r) => setTimeout(r, 500));
    return null;
  }, `the "${title}" dialog closed`, 20000);
}
