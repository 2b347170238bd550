// The chat engine in the real app: "Export session" through the desktop save dialog driven
// with xdotool, provider keys in a gnome-keyring on a private session bus (the test runs
// inside keyring_session.sh) and in an app that has no keyring, and the AI SDK streaming from
// the loopback fake provider over the back end's guarded proxy.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { closeAll, inPage as harnessInPage, pageValue, startDriver, startFake, startSession, startXvfb, tempHome, until } from "./harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let xvfb, driver, browser, home, project, fake;

const x = (...args) => run("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display } });

const call = (body, ...args) => pageValue(browser, body, ...args);

async function openApp(d) {
  const b = await startSession(d, [project]);
  await until(async () => (await b.getTitle()) === "Torvanel", "the page title", 30000);
  await until(async () => (await b.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the chat test handle", 30000);
  return b;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver);
  await browser.setTimeout({ script: 60000 });
  await call((t) => t.chat.store.getState().hydrateSessions());
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("Export session", () => {
  const title = 'Plan: a/b "c" <d>|e?';
  const fileName = "Plan_ a_b _c_ _d__e_.json";
  let id;

  async function startExport() {
    await call((t, sid) => {
      window.__exported = undefined;
      void t.chat.exportSessionToFile(sid).then((written) => (window.__exported = written));
    }, id);
    return until(async () => {
      const { stdout } = await x("search", "--name", "^Export session$").catch(() => ({ stdout: "" }));
      return stdout.trim().split("\n").filter(Boolean)[0];
    }, 'the dialog "Export session"', 15000);
  }
  // The export's answer once the dialog is gone (undefined while it is open).
  const settled = async () => {
    for (let i = 0; i < 100; i++) {
      const v = await browser.execute(() => window.__exported);
      if (v !== undefined && v !== null) return v;
      await sleep(100);
    }
    return browser.execute(() => window.__exported);
  };

  async function typeIntoName(win, text) {
    await x("windowfocus", "--sync", win);
    await sleep(300);
    await x("key", "ctrl+l");
    await sleep(200);
    await x("key", "ctrl+a");
    await x("type", "--delay", "10", text);
    await sleep(300);
  }

  before(async () => {
    id = await call(async (t, name) => {
      const s = () => t.chat.store.getState();
      const sid = s().newSession();
      s().persistMessages(sid, [
        { id: "m1", role: "user", parts: [{ type: "text", text: "draft the plan" }] },
        { id: "m2", role: "assistant", parts: [{ type: "text", text: "Here is the plan." }] },
      ]);
      s().renameSession(sid, name);
      await s().flushPersist();
      await s().sessionsIdle();
      return sid;
    }, title);
  });

  test("the dialog proposes the session's file name; a typed path gets the JSON {meta, messages}", async () => {
    const win = await startExport();
    await x("windowfocus", "--sync", win);
    await sleep(300);
    await x("key", "ctrl+l");
    await sleep(200);
    await x("key", "ctrl+a");
    await x("key", "ctrl+c");
    await sleep(200);
    const proposed = await run("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display } }).then(
      (r) => r.stdout,
      () => "",
    );
    assert.equal(proposed, fileName);
    const target = join(project, "exports", "chat.json");
    mkdirSync(join(project, "exports"));
    await x("type", "--delay", "10", target);
    await sleep(300);
    await x("key", "Return");
    assert.equal(await settled(), true);
    const saved = JSON.parse(readFileSync(target, "utf8"));
    assert.equal(saved.meta.id, id);
    assert.equal(saved.meta.title, title);
    assert.deepEqual(
      saved.messages.map((m) => m.id),
      ["m1", "m2"],
    );
  });

  test("cancelling writes nothing", async () => {
    const before = readdirSync(join(project, "exports"));
    const win = await startExport();
    await x("windowfocus", "--sync", win);
    await sleep(300);
    await x("key", "Escape");
    assert.equal(await settled(), false);
    assert.deepEqual(readdirSync(join(project, "exports")), before);
  });

  test('a failing write logs "Failed to export session:"', async () => {
    await call(() => {
      window.__errors = [];
      const original = console.error;
      console.error = (...args) => {
        window.__errors.push(args.map(String).join(" "));
        original(...args);
      };
    });
    // A link into a folder that does not exist: the dialog takes the name, the write fails.
    const target = join(project, "exports", "dangling.json");
    symlinkSync(join(project, "gone", "chat.json"), target);
    const win = await startExport();
    await typeIntoName(win, target);
    await x("key", "Return");
    // The link counts as a file already there: "Replace" in the dialog's question.
    await sleep(700);
    await x("key", "alt+r");
    assert.equal(await settled(), false);
    assert.ok((await browser.execute(() => window.__errors)).some((line) => line.startsWith("Failed to export session:")));
    assert.equal(existsSync(join(project, "gone")), false);
  });
});

describe("provider keys", () => {
  test("in the keyring: two providers saved and loaded; a blank key; a provider without keys", async () => {
    const r = await call(async (t) => {
      const k = t.chat.keys;
      k.resetKeyState();
      await k.saveApiKey("openai", "  sk-openai-e2e  ");
      await k.saveApiKey("anthropic", "sk-ant-e2e");
      const all = await k.loadAllApiKeys();
      const failures = [];
      for (const [provider, key] of [
        ["groq", "   "],
        ["ollama", "x"],
      ])
        await k.saveApiKey(provider, key).catch((e) => failures.push(e.message));
      return { openai: all.openai, anthropic: all.anthropic, groq: all.groq, failures, status: k.keychainStatus() };
    });
    assert.deepEqual(r, {
      openai: "sk-openai-e2e",
      anthropic: "sk-ant-e2e",
      groq: null,
      failures: ["API key is empty", "ollama does not use an API key"],
      status: { available: true, lastError: null },
    });
  });

  test("the account token in local storage moves into the keyring and leaves local storage", async () => {
    const r = await call(async (t) => {
      const k = t.chat.keys;
      k.resetKeyState();
      localStorage.setItem("torvanel_auth_token", "tok-e2e-1");
      const loaded = await k.loadAccountToken();
      return { loaded, local: localStorage.getItem("torvanel_auth_token"), stored: await t.native.secretsGet("Torvanel", "torvanel_auth_token") };
    });
    assert.deepEqual(r, { loaded: "tok-e2e-1", local: null, stored: "tok-e2e-1" });
  });

  test("an app without a keyring: loads fail with the status, the local token is kept", async () => {
    const bare = tempHome();
    mkdirSync(join(bare.home, "project"));
    const lonely = await startDriver(xvfb.display, { ...bare.env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(bare.home, "no-bus")}` });
    const b = await startSession(lonely, [join(bare.home, "project")]);
    try {
      await until(async () => (await b.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the chat test handle", 30000);
      const r = await harnessInPage(b, async (t) => {
        const k = t.chat.keys;
        k.resetKeyState();
        let failure = null;
        await k.loadAllApiKeys().catch((e) => (failure = e.message));
        const status = k.keychainStatus();
        localStorage.setItem("torvanel_auth_token", "tok-kept");
        const loaded = await k.loadAccountToken();
        return { failure, available: status.available, lastError: status.lastError, loaded, local: localStorage.getItem("torvanel_auth_token") };
      });
      assert.equal(r.failed, undefined, r.failed);
      assert.match(r.ok.failure, /^Keychain unavailable: /);
      assert.equal(r.ok.available, false);
      assert.ok(r.ok.lastError);
      assert.equal(r.ok.loaded, null);
      assert.equal(r.ok.local, "tok-kept");
    } finally {
      await b.deleteSession().catch(() => {});
      lonely.stop();
      bare.remove();
    }
  });
});

describe("localProxyFetch over the guarded proxy", () => {
  test("the AI SDK streams the fake provider's text in order", async () => {
    const r = await call((t, base) => t.chat.streamThroughProxy(base, "gpt-4.1-mini"), fake.url);
    assert.equal(r.error, null);
    assert.equal(r.deltas.join(""), "Hello from the fake provider. Ünïcødé → ok.");
    assert.deepEqual(r.deltas.slice(0, 3), ["Hello", " from", " the"]);
  });

  test('an abort before the headers fails the fetch, after them the stream, with "Request aborted"', async () => {
    const r = await call(async (t, base) => {
      const body = (model) => JSON.stringify({ model, stream: true, messages: [{ role: "user", content: "hi" }] });
      const post = (model, signal) =>
        t.chat.localProxyFetch(`${base}/chat/completions`, { method: "POST", headers: { "content-type": "application/json" }, body: body(model), signal });
      const early = new AbortController();
      setTimeout(() => early.abort(), 500);
      const before = await post("silent-head", early.signal).then(
        () => "resolved",
        (e) => `${e.name}: ${e.message}`,
      );
      const late = new AbortController();
      const response = await post("quiet", late.signal);
      const reader = response.body.getReader();
      const first = await reader.read();
      setTimeout(() => late.abort(), 300);
      let afterText = "ended";
      try {
        for (;;) if ((await reader.read()).done) break;
      } catch (e) {
        afterText = `${e.name}: ${e.message}`;
      }
      return { before, status: response.status, firstBytes: first.value?.length ?? 0, after: afterText };
    }, fake.url);
    assert.equal(r.before, "AbortError: Request aborted");
    assert.equal(r.status, 200);
    assert.ok(r.firstBytes > 0);
    assert.equal(r.after, "AbortError: Request aborted");
  });

  test("64 MB of random bytes arrive in the page with the same SHA-256", async () => {
    const body = randomBytes(64 << 20);
    const server = createServer((req, res) => {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      let at = 0;
      const more = () => {
        while (at < body.length) {
          const piece = body.subarray(at, at + (256 << 10));
          at += piece.length;
          if (!res.write(piece)) return void res.once("drain", more);
        }
        res.end();
      };
      more();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const url = `http://127.0.0.1:${server.address().port}/random`;
      const r = await call(async (t, url, size) => {
        const response = await t.chat.localProxyFetch(url);
        const reader = response.body.getReader();
        const all = new Uint8Array(size);
        let length = 0;
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          if (length + value.length > size) return { length: length + value.length };
          all.set(value, length);
          length += value.length;
        }
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all.subarray(0, length)));
        return { length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
      }, url, body.length);
      assert.equal(r.length, body.length);
      assert.equal(r.sha256, createHash("sha256").update(body).digest("hex"));
    } finally {
      server.closeAllConnections();
      server.close();
    }
  });

  test("Origin is added only for the product's hosts", async () => {
    // The API base pointed at the fake through "localhost" makes that host the product's own.
    const local = fake.url.replace("127.0.0.1", "localhost");
    await call(async (t, base, apiBase) => {
      localStorage.setItem("torvanel.api.endpoint", apiBase);
      try {
        await t.chat.streamThroughProxy(base, "origin-other");
        await t.chat.streamThroughProxy(apiBase, "origin-product");
      } finally {
        localStorage.removeItem("torvanel.api.endpoint");
      }
    }, fake.url, local);
    const seen = await fake.requests();
    const byModel = (needle) => seen.filter((r) => r.method === "POST").find((r) => r.headers["host"] && r.target.endsWith("/chat/completions") && needle(r));
    const product = byModel((r) => r.headers.host.startsWith("localhost"));
    const other = byModel((r) => r.headers.host.startsWith("127.0.0.1"));
    assert.ok(product && other, "both calls reached the fake");
    assert.equal(product.headers.origin, "https://app.torvanel.app");
    assert.equal(product.headers["http-referer"], "https://torvanel.app");
    assert.equal(other.headers.origin, undefined);
    assert.equal(other.headers["http-referer"], undefined);
  });
});
