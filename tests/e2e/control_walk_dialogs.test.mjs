// Every enabled control of the dialogs a user meets beside the main views, pressed one at a time
// with the real pointer from a fresh state of its dialog: the workspace-opening dialog with its
// Git URL and GitHub views, the bot editor (a new bot, with the question a press beside it asks,
// and an existing bot), the update dialog, the microphone's prompt and its blocked notice, and
// the memory panel's notes with their edit form and delete question. Each press must change what
// the page shows or what a stand-in outside it notes, and raise no uncaught error. Stand-ins keep
// every press on this machine: `gh` lists two repositories, `git clone` fails, the folder chooser
// answers a fixture folder, the update feed is served on the loopback. The controls left out are
// listed below with the reason.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { closeAll, openSettingsWindowAt, pageValue, realInput, until } from "./harness.mjs";
import { controlWalk, openChatOnProject } from "./walk.mjs";

// A new bot's rim colour, and the fixture bot's.
const NEW_RIM = "#8D5EF2";
const DUSK_RIM = "#38bdf8";

// Controls not pressed, by view and label, and why.
const LEFT_OUT = {
  "new bot": { Identity: "the tab the editor opens on", [`Rim ${NEW_RIM}`]: "the colour a new bot starts with" },
  "existing bot": { Identity: "the tab the editor opens on", [`Rim ${DUSK_RIM}`]: "the bot's own colour" },
  "update dialog": { "Debian / Ubuntu": "the distribution the dialog opens on" },
  memory: { "All 2": "the filter the panel opens on" },
};
// A row of swatches or repositories repeats one control: the first two are pressed.
const ROWS = { kind: (label) => label.replace(/^Rim .*/, "Rim …").replace(/^(Edit|Delete) .*/, "$1 …").replace(/^me\/.*/, "repository"), most: 2 };

let xvfb, driver, browser, home, chat, server, manifest, opened;
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { boxOf, clickOn, press, pointer, typeText } = realInput(() => browser);
const read = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");
const { trapErrors, walk } = controlWalk({ browser: () => browser, display: () => xvfb.display, leftOut: LEFT_OUT, outside: async () => read(opened) });

before(async () => {
  // The app's own version first, so the start's own check finds nothing new.
  manifest = { version: "0.0.0" };
  server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ ...manifest, platforms: { "linux-x86_64": { url: "https://dl.example.test/Torvanel_99.1.0_amd64.deb", signature: "unused" } } }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  ({ xvfb, home, driver, browser, chat } = await openChatOnProject({
    files: { "src/a.ts": "export const a = 1;\n" },
    prepare: ({ home }) => {
      const bin = join(home.home, "bin");
      mkdirSync(bin);
      mkdirSync(join(home.home, "elsewhere"));
      opened = join(home.home, "opened.log");
      const repos = ["me/alpha", "me/beta"].map((nameWithOwner) => ({ nameWithOwner, description: "", isPrivate: false, updatedAt: "2026-01-01T00:00:00Z" }));
      const realGit = execFileSync("sh", ["-c", "command -v git"]).toString().trim();
      writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >>"${opened}"\n`);
      writeFileSync(join(bin, "gh"), `#!/bin/sh\necho '${JSON.stringify(repos)}'\n`);
      // A clone fails at once; every other git command is the real one.
      writeFileSync(
        join(bin, "git"),
        `#!/bin/sh\nfor a in "$@"; do [ "$a" = clone ] && { echo "fatal: repository not found" >&2; exit 128; }; done\nexec ${realGit} "$@"\n`,
      );
      for (const tool of ["xdg-open", "gh", "git"]) chmodSync(join(bin, tool), 0o755);
      return { PATH: `${bin}:${process.env.PATH}`, TORVANEL_UPDATER_ENDPOINT: `http://127.0.0.1:${server.address().port}/latest.json` };
    },
  }));
  // The folder chooser is the desktop's own window, which the pointer cannot answer under Xvfb:
  // the page's chooser answers a fixture folder.
  await call((t, dir) => (t.openWorkspace.seams.pickFolder = async () => dir), join(home.home, "elsewhere"));
  await trapErrors();
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  server?.close();
});

// The window back to `sid` in its space, with the settings and every other tab closed.
async function showChat(sid) {
  for (let i = 0; i < 2; i++) await browser.keys(["Escape"]);
  await call((t, id) => {
    const m = t.workbench.tabs.getState();
    if (m.tabs.some((x) => x.kind === "settings")) m.leaveSettingsTab();
    const spaces = t.workbench.spaces.getState();
    const session = t.chat.store.getState().sessions.find((x) => x.id === id);
    if (session?.spaceId && spaces.activeId !== session.spaceId) spaces.setActive(session.spaceId);
    t.chat.store.getState().switchSession(id);
    m.openAgenticTab();
    for (const tab of t.workbench.tabs.getState().tabs) if (tab.kind !== "agentic") t.workbench.tabs.getState().closeTab(tab.id, { keepProcessAlive: false });
  }, sid);
  await until(() => exists(`[data-chat-column="${sid}"] [data-composer-input]`), "the chat column", 15000);
}

test("the workspace-opening dialog: every source, view and button acts", async () => {
  // A chat of a space without a folder offers "New Space…" on its "No Space" chip.
  const bare = await call((t) => {
    t.workbench.spaces.getState().create({ id: "bare", name: "Bare", root: null, env: { kind: "local" } });
    return t.chat.store.getState().newSession("bare");
  });
  const DIALOG = "[data-open-workspace]";
  const dialog = async () => {
    await showChat(bare);
    await clickOn(`[data-chat-column="${bare}"] [data-no-space-chip]`);
    await until(() => exists("[data-no-space-menu] [data-new-space]"), "the chip's menu", 10000);
    await clickOn("[data-no-space-menu] [data-new-space]");
    await until(() => exists(`${DIALOG}[data-open-workspace=sources]`), "the workspace dialog", 10000);
    return DIALOG;
  };
  await walk("open workspace", dialog);
  await walk("open workspace git url", async () => {
    await dialog();
    await clickOn(`${DIALOG} [data-source=giturl]`);
    await until(() => exists(`${DIALOG}[data-open-workspace=giturl]`), "the Git URL view", 10000);
    return DIALOG;
  });
  await walk(
    "open workspace github",
    async () => {
      await dialog();
      await clickOn(`${DIALOG} [data-source=github]`);
      await until(() => exists(`${DIALOG} [data-repo="me/beta"]`), "the repositories", 20000);
      return DIALOG;
    },
    { rows: ROWS },
  );
});

test("the bot editor: a new bot's and an existing bot's controls act, and so does the question a press beside it asks", async () => {
  const newBot = async () => {
    await showChat(chat);
    await clickOn(`[data-chat-column="${chat}"] [data-bot-chip]`);
    await until(() => exists("[data-bot-menu] [data-bot-create]"), "the bot menu", 10000);
    await press("[data-bot-menu] [data-bot-create]");
    await until(() => exists('[data-bot-editor="new"]'), "the editor for a new bot", 10000);
    return '[data-bot-editor="new"]';
  };
  await walk("new bot", newBot, { rows: ROWS });
  // The other tabs hold text fields; only "Model & Access" holds controls of its own.
  await walk("new bot Model & Access", async () => {
    await newBot();
    await clickOn('[data-bot-editor] [data-bot-tab="Model & Access"]');
    await until(() => exists("[data-bot-editor] [role=tabpanel] [role=switch]"), "the access switches", 5000);
    return "[data-bot-editor] [role=tabpanel]";
  });
  await walk("discard question", async () => {
    await newBot();
    await clickOn('[data-bot-editor="new"] input[placeholder="e.g. DuskBot"]');
    await typeText("Gone");
    const [, height] = await browser.execute(() => [innerWidth, innerHeight]);
    await pointer(8, height - 8, 1);
    await until(() => exists("[data-discard-bot]"), "the discard question", 10000);
    return "[data-discard-bot]";
  });

  // An existing bot with its own colours, opened from its row on Bots & Memory; made again when
  // "Delete Bot" took it.
  const dusk = () =>
    call((t, rim) => {
      const s = t.bots.getState();
      const found = s.bots.find((b) => b.name === "Dusk" && !b.builtin);
      return (found ?? s.createBot({ name: "Dusk", role: "QA", color: rim, avatarFaceColor: "#112233", avatarVisorColor: "#223344" })).id;
    }, DUSK_RIM);
  const existing = async () => {
    const id = await dusk();
    await showChat(chat);
    await openSettingsWindowAt(browser, "bots");
    const row = `[data-settings-window] [data-bot-row="${id}"]`;
    await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), row);
    await clickOn(`${row} .tv-bots-list-name`);
    await until(() => exists(`[data-bot-editor="${id}"]`), "the bot's editor", 10000);
    return `[data-bot-editor="${id}"]`;
  };
  await walk("existing bot", existing, { rows: ROWS });
  await walk(
    "existing bot Model & Access",
    async () => {
      await existing();
      await clickOn('[data-bot-editor] [data-bot-tab="Model & Access"]');
      await until(() => exists("[data-bot-editor] [role=tabpanel] [role=switch]"), "the access switches", 5000);
      return "[data-bot-editor] [role=tabpanel]";
    },
  );
});

test("the update dialog: every button acts", async () => {
  manifest = { version: "v99.1.0" };
  const DIALOG = "[data-update-dialog]";
  await walk("update dialog", async () => {
    if (await exists(DIALOG)) return DIALOG;
    await showChat(chat);
    await openSettingsWindowAt(browser, "about");
    await clickOn("[data-settings-window] [data-update-button]");
    await until(() => exists(DIALOG), "the update dialog", 20000);
    return DIALOG;
  });
});

test("the microphone's prompt and blocked notice: every button acts", async () => {
  // Dictation through a whisper server (one that never answers): the page asks for the
  // microphone before it records.
  await call(async (t, url) => {
    await t.setPreference("sttProvider", "whispercpp");
    await t.setPreference("whispercppBaseURL", url);
  }, `http://127.0.0.1:${server.address().port}`);
  const mic = `[data-chat-column="${chat}"] [data-voice-button]`;
  const PROMPT = '[data-permission-prompt="microphone"]';
  const BLOCKED = '[data-permission-blocked="microphone"]';
  // Presses the microphone until `want` shows, answering what shows on the way: a blocked
  // notice is reset, a prompt is blocked.
  const reach = async (want) => {
    await showChat(chat);
    await until(
      async () => {
        if (await exists(want)) return true;
        if (await exists(PROMPT)) await clickOn(`${PROMPT} .tv-dialog-actions button:first-child`);
        else if (await exists(BLOCKED)) await clickOn(`${BLOCKED} .tv-dialog-actions button:last-child`);
        else await clickOn(mic);
        await until(() => browser.execute((a, b) => !!document.querySelector(`${a}, ${b}`), PROMPT, BLOCKED), "a microphone dialog", 5000).catch(() => null);
        return (await exists(want)) || null;
      },
      want,
      30000,
    );
    return want;
  };
  // The notice first: "Allow" in the prompt is remembered, after which nothing asks again.
  await walk("microphone blocked", () => reach(BLOCKED));
  await walk("microphone prompt", () => reach(PROMPT));
  // "Allow", pressed last, started a recording: it is stopped.
  await showChat(chat);
  if (await exists(`${mic}[aria-pressed=true]`)) await clickOn(mic);
});

test("the memory panel's notes, their edit form and delete question: every button acts", async () => {
  const notes = [
    { kind: "fact", scope: "global", title: "Stack note", content: "The stack is C++ and React." },
    { kind: "preference", scope: "project", title: "Tabs note", content: "Indent with two spaces." },
  ];
  // The panel on Bots & Memory, with both notes there (a delete took one away).
  const panel = async () => {
    await call((t, given) => {
      const space = t.workbench.spaces.getState().activeId;
      const memory = t.chat.memory.getState();
      const missing = given.filter((n) => !memory.items.some((i) => i.title === n.title));
      if (missing.length) memory.remember(missing.map((n) => ({ ...n, projectKey: n.scope === "project" ? space : "", projectName: n.scope === "project" ? "project" : "" })));
    }, notes);
    await showChat(chat);
    await openSettingsWindowAt(browser, "bots");
    await until(() => exists('[data-memory-panel] [aria-label="Edit Tabs note"]'), "the notes", 10000);
    await browser.execute(() => document.querySelector("[data-memory-panel]").scrollIntoView({ block: "center" }));
    return "[data-memory-panel]";
  };
  await walk("memory", panel, { rows: ROWS });
  // A note's Edit and Delete show while the pointer is over it.
  const noteAction = async (title, action) => {
    const row = `[data-memory-note="${await noteOf(title)}"]`;
    await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), row);
    const b = await boxOf(row);
    await pointer(b.left + 20, b.top + b.height / 2, 0);
    await clickOn(`${row} [aria-label="${action} ${title}"]`);
  };
  const noteOf = (title) => call((t, x) => t.chat.memory.getState().items.find((i) => i.title === x)?.id, title);
  await walk("memory note editing", async () => {
    await panel();
    await noteAction("Stack note", "Edit");
    await until(() => exists("[data-memory-panel] [data-memory-save]"), "the edit form", 10000);
    return `[data-memory-note="${await noteOf("Stack note")}"]`;
  });
  await walk("memory delete question", async () => {
    await panel();
    await noteAction("Stack note", "Delete");
    await until(() => exists("[data-memory-panel] [role=alertdialog]"), "the delete question", 10000);
    return "[data-memory-panel] [role=alertdialog]";
  });
  await walk("memory search", async () => {
    await panel();
    await clickOn('[data-memory-panel] [aria-label="Search what was remembered"]');
    await typeText("stack");
    await until(() => exists('[data-memory-panel] [aria-label="Clear search"]'), "the search's clear button", 5000);
    return "[data-memory-panel] .tv-memory-search";
  });
});
