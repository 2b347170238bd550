// The composer's command, snippet and model lists in the real app, with real keys and clicks:
// `/` lists the commands and runs one with Enter, a command that needs arguments is put into
// the text, `#` lists a saved snippet and a workspace skill and `@` the skill too; the model
// picker opens from its button, filters as the user types, opens the chosen model's effort
// view, and the next turn's request carries that model and effort; the microphone button asks
// once, records from WebKit's stand-in microphone and puts what a whisper.cpp server on
// loopback answers into the composer.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeAll,
  freePort,
  pageValue,
  realInput,
  sourceDir,
  startDriver,
  startFake,
  startSession,
  startXvfb,
  tempHome,
  until,
} from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake, chat, localWhisper;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) =>
  browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) =>
  browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const column = (id) => `[data-chat-column="${id}"]`;
const { clickOn, typeText } = realInput(() => browser);
const input = () => `${column(chat)} [data-composer-input]`;
const composerText = () =>
  browser.execute((q) => document.querySelector(q)?.value ?? null, input());
const rows = (kind) =>
  browser.execute(
    (k) =>
      [
        ...document.querySelectorAll(`[data-mentions="${k}"] [role=option]`),
      ].map((o) => o.textContent),
    kind,
  );
const toasts = () =>
  browser.execute(() =>
    [...document.querySelectorAll("[data-sonner-toast]")].map(
      (t) => t.textContent,
    ),
  );

// An empty composer with the keys in it.
async function focusComposer() {
  await clickOn(input());
  await until(
    () =>
      browser.execute(
        (q) => document.activeElement === document.querySelector(q),
        input(),
      ),
    "the composer focused",
    5000,
  );
  await browser.keys(["Control", "a"]);
  await browser.keys(["Backspace"]);
  await until(
    async () => (await composerText()) === "",
    "the composer emptied",
    5000,
  );
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, ".torvanel", "skills", "deploy-docs"), {
    recursive: true,
  });
  writeFileSync(
    join(project, ".torvanel", "skills", "deploy-docs", "SKILL.md"),
    "---\nname: Deploy docs\ndescription: Ship the docs site.\n---\nBuild and upload the docs.\n",
  );
  writeFileSync(join(project, "notes.md"), "notes\n");
  const snippet = {
    id: "sn-1",
    handle: "tidy",
    name: "Tidy",
    description: "Keep it tidy",
    content: "Keep every change small.",
  };
  writeFileSync(
    join(home.home, ".local/share/app.torvanel/torvanel-ai-snippets.json"),
    JSON.stringify({ snippets: [snippet] }),
  );
  // The local engine: a downloaded model file and the whisper.cpp stand-in as its server.
  localWhisper = mkdtempSync(join(tmpdir(), "local-whisper-"));
  writeFileSync(join(localWhisper, "answer"), "local words\n");
  const server = join(localWhisper, "whisper-server");
  copyFileSync(
    join(sourceDir, "tests/modules/audio/fake_whisper_server.py"),
    server,
  );
  chmodSync(server, 0o755);
  mkdirSync(join(home.home, ".config/app.torvanel"), { recursive: true });
  writeFileSync(
    join(home.home, ".config/app.torvanel/speech.json"),
    JSON.stringify({ whisper_server_path: server }),
  );
  mkdirSync(join(home.home, ".local/share/app.torvanel/stt-models"), {
    recursive: true,
  });
  writeFileSync(
    join(home.home, ".local/share/app.torvanel/stt-models/whisper-tiny.gguf"),
    "model",
  );
  fake = await startFake();
  driver = await startDriver(xvfb.display, {
    ...home.env,
    FAKE_WHISPER_DIR: localWhisper,
  });
  browser = await startSession(driver, [project]);
  await until(
    async () =>
      (await browser.execute(
        () => typeof window.__torvanelTest?.chat?.runtime,
      )) === "object",
    "the chat runtime",
    30000,
  );
  await browser.setTimeout({ script: 60000 });
  await call(
    async (t, url, model) => {
      await t.hydrated();
      await t.setPreference("ollamaBaseURL", url);
      await t.setPreference("ollamaModelId", model);
      await t.setPreference("permissionMode", "ask");
      await t.chat.store.getState().hydrateSessions();
    },
    fake.url,
    MODEL,
  );
  await until(
    () => call((t) => t.workbench.tabs.getState().booted),
    "the spaces restore",
    20000,
  );
  chat = await call(async (t, root) => {
    const s = t.chat.store.getState();
    s.setModelMode("auto");
    const sid = s.newSession();
    s.setSessionWorktree(sid, root, null);
    s.switchSession(sid);
    return sid;
  }, project);
  await until(() => exists(input()), "the chat column", 20000);
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("the / list", () => {
  test("typing / lists the commands; /zzq matches none; Enter on /status shows its reply", async () => {
    await focusComposer();
    await typeText("/");
    await until(
      async () => (await rows("/")).length > 20,
      "the command list",
      15000,
    );
    const all = await rows("/");
    assert.ok(
      all.some((r) => r.startsWith("/new")) &&
        all.some((r) => r.startsWith("/deploy-docs")),
      all.slice(0, 5).join(" | "),
    );
    await typeText("zzq");
    await until(
      async () =>
        (await textOf('[data-mentions="/"]')).includes("No commands match."),
      "the empty list",
      5000,
    );
    for (let i = 0; i < 3; i++) await browser.keys(["Backspace"]);
    await typeText("status");
    await until(
      async () => (await rows("/"))[0]?.startsWith("/status"),
      "/status first",
      5000,
    );
    await browser.keys(["Enter"]);
    await until(
      async () =>
        (await toasts()).some(
          (t) => t.includes(" tokens · ") && t.includes(project),
        ),
      "the /status reply",
      10000,
    );
    await until(
      async () => (await composerText()) === "",
      "the composer cleared",
      5000,
    );
  });

  test("a command that needs arguments is put into the text", async () => {
    await focusComposer();
    await typeText("/renam");
    await until(
      async () => (await rows("/"))[0]?.startsWith("/rename"),
      "/rename first",
      10000,
    );
    await browser.keys(["Enter"]);
    await until(
      async () => (await composerText()) === "/rename ",
      "the inserted command",
      5000,
    );
    await typeText("Release notes");
    await browser.keys(["Enter"]);
    await until(
      async () =>
        (await toasts()).some((t) => t.includes("Renamed to “Release notes”.")),
      "the rename reply",
      10000,
    );
    assert.equal(
      await call(
        (t, id) =>
          t.chat.store.getState().sessions.find((s) => s.id === id)?.title,
        chat,
      ),
      "Release notes",
    );
  });
});

describe("the # and @ lists", () => {
  test("# lists the saved snippet and the workspace skill; @ lists the skill", async () => {
    await focusComposer();
    await typeText("#");
    await until(
      async () => {
        const list = await rows("#");
        return (
          list.some((r) => r.includes("#tidy")) &&
          list.some((r) => r.includes("deploy-docs"))
        );
      },
      "the snippet and the skill",
      15000,
    );
    await browser.keys(["Escape"]);
    await browser.keys(["Backspace"]);
    await typeText("@deploy");
    await until(
      async () => (await rows("@")).some((r) => r.includes("deploy-docs")),
      "the skill under @",
      15000,
    );
    await browser.keys(["Escape"]);
  });
});

describe("the model picker", () => {

  test("/new-window opens a second window, and a snippet saved in this one reaches it through the shell event", async () => {
    const main = await browser.getWindowHandle();
    await focusComposer();
    await typeText("/new-window");
    await until(async () => (await rows("/")).some((r) => r.includes("new-window")), "/new-window listed", 10000);
    await browser.keys(["Enter"]);
    const other = await until(async () => (await browser.getWindowHandles()).find((h) => h !== main), "a second window", 20000);
    try {
      await browser.switchToWindow(other);
      await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.snippets)) === "function", "the second window's snippets", 30000);
      await until(() => call((t) => t.snippets.getState().snippets.some((s) => s.handle === "tidy")), "the stored snippet in the second window", 15000);
      await browser.switchToWindow(main);
      await call((t) => t.snippets.getState().upsert({ id: "sn-ship", handle: "ship", name: "Ship", description: "Release steps", content: "Tag, build and publish." }));
      await browser.switchToWindow(other);
      await until(() => call((t) => t.snippets.getState().snippets.some((s) => s.handle === "ship")), "the new snippet in the second window", 15000);
    } finally {
      await browser.switchToWindow(main);
      const left = (await browser.getWindowHandles()).filter((h) => h !== main).length;
      if (left) await call(() => window.__TORVANEL_INTERNALS__.invoke("plugin:window|destroy", { label: "main-1" }));
      await until(async () => (await browser.getWindowHandles()).length === 1, "the second window gone", 20000);
    }
  });
  test("a click opens the list, typing filters, a model opens its effort view, and the next turn carries both", async () => {
    await focusComposer();
    await clickOn(`${column(chat)} [data-model-trigger]`);
    await until(
      () => exists("[data-model-picker] [data-model-search]"),
      "the model list",
      10000,
    );
    await until(
      () =>
        browser.execute(() =>
          document.activeElement?.hasAttribute("data-model-search"),
        ),
      "the search focused",
      5000,
    );
    await typeText("ollama");
    let shown = [];
    await until(
      async () => {
        shown = await browser.execute(() =>
          [
            ...document.querySelectorAll(
              "[data-model-picker] [data-model-option]",
            ),
          ].map((o) => o.getAttribute("data-model-option")),
        );
        return shown.length === 1 && shown[0] === "ollama-local";
      },
      "only Ollama left",
      5000,
    ).catch(async (error) => {
      const typed = await browser.execute(
        () => document.querySelector("[data-model-search]")?.value,
      );
      throw new Error(
        `${error.message}: typed ${JSON.stringify(typed)}, shown ${JSON.stringify(shown.slice(0, 8))}`,
      );
    });
    await browser.keys(["Enter"]);
    await until(
      () => exists('[data-effort-view="ollama-local"]'),
      "the effort view",
      5000,
    );
    await clickOn("[data-model-picker] [role=slider]");
    await browser.keys(["Home"]);
    await browser.keys(["ArrowRight"]);
    await until(
      async () =>
        (await browser.execute(() =>
          document
            .querySelector("[data-model-picker] [role=slider]")
            ?.getAttribute("aria-valuetext"),
        )) === "Low",
      "Low chosen",
      5000,
    );
    const chosen = await call((t, id) => {
      const s = t.chat.store.getState();
      return [
        s.modelMode,
        s.sessionModel[id],
        s.modelThinkingLevels["ollama-local"],
        s.thinkingLevel,
      ];
    }, chat);
    assert.deepEqual(chosen, ["specific", "ollama-local", "low", "low"]);
    await browser.keys(["Escape"]);
    await until(
      async () => !(await exists("[data-model-picker]")),
      "the picker closed",
      5000,
    );
    assert.match(
      await browser.execute(
        (q) => document.querySelector(q)?.getAttribute("aria-label"),
        `${column(chat)} [data-model-trigger]`,
      ),
      /^Model: Ollama · Low$/,
    );

    await fake.script(MODEL, [{ text: "Picked." }]);
    const before = (await fake.requests()).length;
    await focusComposer();
    await typeText("hello");
    await browser.keys(["Enter"]);
    const body = await until(
      async () => {
        const posts = (await fake.requests())
          .slice(before)
          .filter((r) => r.method === "POST");
        return posts.length > 0 && JSON.parse(posts[0].body);
      },
      "the turn's request",
      30000,
    );
    assert.equal(body.model, MODEL);
    assert.equal(body.reasoning_effort, "low");
  });
});

// The whisper.cpp stand-in on a free loopback port; its folder collects what it was sent.
async function startWhisper() {
  const folder = mkdtempSync(join(tmpdir(), "fake-whisper-"));
  const port = await freePort();
  const child = spawn(
    "python3",
    [
      join(sourceDir, "tests/modules/audio/fake_whisper_server.py"),
      "-m",
      "model.bin",
      "--host",
      "127.0.0.1",
      "--port",
      String(port),
    ],
    {
      env: { ...process.env, FAKE_WHISPER_DIR: folder },
      stdio: "ignore",
    },
  );
  await until(
    () =>
      fetch(`http://127.0.0.1:${port}/`).then(
        () => true,
        () => false,
      ),
    "the whisper stand-in listening",
    10000,
  );
  return {
    url: `http://127.0.0.1:${port}`,
    folder,
    stop: () => child.kill("SIGTERM"),
  };
}

// A second from the stand-in microphone, once the microphone was allowed: a click starts the
// recording, a second click stops it.
async function recordASecond() {
  const mic = `${column(chat)} [data-voice-button]`;
  await clickOn(mic);
  await until(
    async () =>
      (await textOf(`${column(chat)} [data-voice-state]`)) === "Listening…",
    "recording",
    15000,
  );
  await new Promise((r) => setTimeout(r, 1000));
  await clickOn(mic);
}

// Waits for the composer to hold `text`; a time-out names the toasts seen meanwhile.
async function composerReads(text, timeoutMs) {
  const seen = new Set();
  await until(
    async () => {
      for (const t of await toasts()) seen.add(t);
      return (await composerText()) === text;
    },
    `the composer to read ${JSON.stringify(text)}`,
    timeoutMs,
  ).catch((error) => {
    throw new Error(`${error.message}; toasts: ${JSON.stringify([...seen])}`);
  });
}

describe("dictation", () => {
  test("the microphone asks once, records, and the whisper.cpp answer lands in the composer", async (t) => {
    const whisper = await startWhisper();
    t.after(() => whisper.stop());
    await call(async (tt, url) => {
      await tt.setPreference("sttProvider", "whispercpp");
      await tt.setPreference("whispercppBaseURL", url);
    }, whisper.url);
    await focusComposer();
    const mic = `${column(chat)} [data-voice-button]`;
    await clickOn(mic);
    await until(
      () => exists('[data-permission-prompt="microphone"]'),
      "the microphone prompt",
      10000,
    );
    await clickOn(
      '[data-permission-prompt="microphone"] .tv-dialog-actions button:last-child',
    );
    const seenToasts = new Set();
    await until(
      async () => {
        for (const t of await toasts()) seenToasts.add(t);
        return (
          (await textOf(`${column(chat)} [data-voice-state]`)) === "Listening…"
        );
      },
      "recording",
      15000,
    ).catch(async (error) => {
      const media = await browser.executeAsync((done) => {
        const b = document.querySelectorAll("[data-voice-button]");
        const facts = {
          recorder: typeof MediaRecorder,
          devices: !!navigator.mediaDevices,
          prompt: !!document.querySelector("[data-permission-prompt]"),
          buttons: [...b].map(
            (x) => `${x.getAttribute("aria-pressed")}:${x.title}:${x.disabled}`,
          ),
          stored: localStorage.getItem("torvanel:device-permissions:v1"),
          header: [...document.querySelectorAll("[data-voice-state]")].map(
            (x) => x.textContent,
          ),
          types: [
            "audio/webm;codecs=opus",
            "audio/webm",
            "audio/ogg;codecs=opus",
            "audio/mp4",
          ].map((t) => MediaRecorder.isTypeSupported(t)),
        };
        const late = setTimeout(() => done({ ...facts, gum: "pending" }), 3000);
        navigator.mediaDevices
          ?.getUserMedia({ audio: true })
          .then((s) => done({ ...facts, gum: s.getAudioTracks().length }))
          .catch((e) => done({ ...facts, gum: String(e) }))
          .finally(() => clearTimeout(late));
      });
      throw new Error(
        `${error.message}; toasts: ${JSON.stringify([...seenToasts])}; media: ${JSON.stringify(media)}`,
      );
    });
    // A second of sound from the stand-in microphone.
    await new Promise((r) => setTimeout(r, 1000));
    await clickOn(mic);
    await until(
      async () => {
        for (const t of await toasts()) seenToasts.add(t);
        return (await composerText()) === "hello world";
      },
      "the transcript in the composer",
      30000,
    ).catch(async (error) => {
      const state = await textOf(`${column(chat)} [data-voice-state]`);
      throw new Error(
        `${error.message}; toasts: ${JSON.stringify([...seenToasts])}; text: ${JSON.stringify(await composerText())}; state: ${state}; sent: ${readdirSync(whisper.folder)}`,
      );
    });
    const sent = readdirSync(whisper.folder).filter((f) =>
      f.startsWith("request-"),
    );
    assert.equal(sent.length, 1);
    const body = readFileSync(join(whisper.folder, sent[0]));
    const text = body.toString("latin1");
    assert.match(text, /name="file"; filename="audio.wav"/);
    assert.match(text, /name="response_format"\r\n\r\ntext\r\n/);
    const wav = body.subarray(body.indexOf("RIFF"));
    assert.equal(wav.toString("latin1", 8, 12), "WAVE");
    assert.deepEqual(
      [wav.readUInt16LE(20), wav.readUInt16LE(22), wav.readUInt16LE(34)],
      [1, 1, 16],
    ); // PCM, mono, 16 bits

    // Asked once: the next recording starts without the prompt.
    await clickOn(mic);
    await until(
      async () =>
        (await textOf(`${column(chat)} [data-voice-state]`)) === "Listening…",
      "recording again",
      15000,
    );
    assert.equal(await exists("[data-permission-prompt]"), false);
    await clickOn(mic);
    await until(
      async () => (await composerText()) === "hello world hello world",
      "the second transcript appended",
      30000,
    );
  });

  test("with clean-up on, the transcript goes to the clean-up model and its answer lands instead", async (t) => {
    const whisper = await startWhisper();
    t.after(() => whisper.stop());
    await call(async (tt, url) => {
      await tt.setPreference("sttProvider", "whispercpp");
      await tt.setPreference("whispercppBaseURL", url);
      await tt.setPreference("sttCleanupEnabled", true);
      await tt.setPreference("sttCleanupProvider", "ollama");
      await tt.setPreference("sttCleanupModelId", "ollama-local");
    }, whisper.url);
    t.after(() => call((tt) => tt.setPreference("sttCleanupEnabled", false)));
    await fake.script(MODEL, [{ text: "Hello, world." }]);
    const before = (await fake.requests()).length;
    await focusComposer();
    await recordASecond();
    await composerReads("Hello, world.", 30000);
    const posts = (await fake.requests())
      .slice(before)
      .filter((r) => r.method === "POST")
      .map((r) => JSON.parse(r.body));
    assert.equal(posts.length, 1);
    assert.equal(posts[0].model, MODEL);
    const user = posts[0].messages.filter((m) => m.role === "user");
    assert.deepEqual(
      user.map((m) => (typeof m.content === "string" ? m.content : m.content.map((c) => c.text).join(""))),
      ["hello world"],
    );
  });

  test("the local engine: the same recording through the back end's whisper server", async () => {
    await call(async (tt) => {
      await tt.setPreference("sttProvider", "local");
      await tt.setPreference("localSttModelId", "whisper-tiny");
    });
    await focusComposer();
    await recordASecond();
    await composerReads("local words", 60000);
    const starts = readFileSync(join(localWhisper, "starts.log"), "utf8");
    assert.match(starts, /whisper-tiny\.gguf/);
  });
});
