// Opening a workspace for a chat in the real app, with real keys and clicks: a prompt sent from
// a chat without a folder asks where the work lives; a Git URL is cloned with the machine's own
// git from a local bare repository, the clone opens as a space and the prompt reaches the fake
// provider there; shell words in a URL reach git literally; a clone outliving its limit makes
// no space; the GitHub list comes from a `gh` stand-in and a chosen repository is cloned from
// GitHub's address, which the `git` stand-in serves from the bare repository; Skip sends the
// prompt to a global chat; and the chips above the composer offer "New Space…" and the devices.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, fake, bare, clones, bin;

const call = (body, ...args) => pageValue(browser, body, ...args);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const column = (id) => `[data-chat-column="${id}"]`;
const DIALOG = "[data-open-workspace]";
const { clickOn, typeText } = realInput(() => browser);
const git = (args, cwd) => execFileSync("git", args, { cwd, stdio: ["ignore", "pipe", "pipe"] });

// A new empty chat in the active (folderless) space, shown in the chat column.
async function newChat() {
  const id = await call((t) => {
    const s = t.chat.store.getState();
    const sid = s.newSession(t.workbench.spaces.getState().activeId);
    s.switchSession(sid);
    return sid;
  });
  await until(() => exists(`${column(id)} [data-composer-input]`), "the chat column", 20000);
  return id;
}

// Typed into the composer and sent with Enter, as a user does.
async function send(id, text) {
  await clickOn(`${column(id)} [data-composer-input]`);
  await until(() => browser.execute((q) => !!document.activeElement?.closest(q), column(id)), "the composer focused", 5000);
  await typeText(text);
  await browser.keys(["Enter"]);
}

async function askedWith(prompt) {
  const id = await newChat();
  await send(id, prompt);
  await until(() => exists(DIALOG), "the workspace dialog", 10000).catch(async (e) => {
    const seen = await call((t, sid) => {
      const s = t.chat.store.getState();
      return { session: s.sessions.find((x) => x.id === sid), active: t.workbench.spaces.getState().activeId, activeSession: s.activeSessionId };
    }, id);
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
  return id;
}

async function gitUrlView() {
  await clickOn(`${DIALOG} [data-source="giturl"]`);
  await until(() => browser.execute(() => document.activeElement?.getAttribute("aria-label") === "Git URL"), "the Git URL field focused", 5000);
}

async function cloneTyped(url) {
  await browser.execute(() => {
    const box = document.querySelector('[aria-label="Git URL"]');
    box.select();
  });
  await typeText(url);
  const typed = () => browser.execute(() => document.querySelector('[aria-label="Git URL"]').value);
  await until(async () => (await typed()) === url, "the typed address").catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await typed())}`);
  });
  await browser.keys(["Enter"]);
}

const errorText = () => textOf("[data-open-workspace-error]");
const promptsSeen = async () =>
  (await fake.requests())
    .filter((r) => r.method === "POST")
    .map((r) => r.body)
    .join("\n");

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  // A bare repository on this machine, with one commit.
  const work = join(home.home, "seed");
  mkdirSync(work);
  git(["init", "-q", "-b", "main"], work);
  writeFileSync(join(work, "README.md"), "seeded\n");
  git(["add", "."], work);
  git(["-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "seed"], work);
  bare = join(home.home, "repo.git");
  git(["clone", "-q", "--bare", work, bare]);
  clones = join(home.home, "clones");
  mkdirSync(clones);
  // Stand-ins ahead of the real tools: git stalls on an address holding "slow" and runs the real
  // git otherwise, with GitHub's address of me/r07 standing for the bare repository; gh lists
  // 45 repositories, or fails while $HOME/gh-fail exists.
  bin = join(home.home, "bin");
  mkdirSync(bin);
  const realGit = execFileSync("sh", ["-c", "command -v git"]).toString().trim();
  writeFileSync(
    join(bin, "git"),
    `#!/bin/sh\ncase "$*" in *slow*) sleep 20 ;; esac\nexec ${realGit} -c "url.file://${bare}.insteadOf=https://github.com/me/r07.git" "$@"\n`,
  );
  const repos = Array.from({ length: 45 }, (_, i) => ({
    nameWithOwner: `me/r${String(i).padStart(2, "0")}`,
    description: i === 7 ? "the seventh" : "",
    isPrivate: i % 2 === 0,
    updatedAt: new Date(Date.UTC(2026, 0, 1 + ((i * 17) % 45))).toISOString(),
  }));
  writeFileSync(join(home.home, "gh.json"), JSON.stringify(repos));
  writeFileSync(join(bin, "gh"), `#!/bin/sh\nif [ -e "$HOME/gh-fail" ]; then echo "gh: not logged in" >&2; exit 1; fi\ncat "$HOME/gh.json"\n`);
  chmodSync(join(bin, "git"), 0o755);
  chmodSync(join(bin, "gh"), 0o755);
  fake = await startFake();
  driver = await startDriver(xvfb.display, { ...home.env, PATH: `${bin}:${process.env.PATH}` });
  // Started in the home folder, the default space has no folder.
  browser = await openApp(driver, home.home);
  await useFakeModel(browser, fake.url, MODEL, "ask");
  // The folder chooser is the desktop's own window, which typed paths do not reach under Xvfb:
  // the page's chooser answers the clones folder and records what it was asked.
  await call((t, dir) => {
    window.__chooserTitles = [];
    t.openWorkspace.seams.pickFolder = async (title) => (window.__chooserTitles.push(title), dir);
  }, clones);
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

// A new space without a folder, as the sidebar's "New Space" makes one.
async function folderlessSpace() {
  await call((t) => t.frame.newSpace());
  await until(
    () =>
      call((t) => {
        const s = t.workbench.spaces.getState();
        const active = s.spaces.find((x) => x.id === s.activeId);
        return active && active.root === null && t.workbench.tabs.getState().newTabSpaceId === active.id;
      }),
    "a space without a folder",
  );
}

// The active space once its folder is `root`.
const spaceAt = (root) =>
  until(
    () =>
      call((t, r) => {
        const s = t.workbench.spaces.getState();
        const active = s.spaces.find((x) => x.id === s.activeId);
        return active?.root === r && active;
      }, root),
    "the clone's space",
    30000,
  );

describe("a prompt from a chat without a folder", () => {
  test("asks where the work lives, and nothing is sent yet", async () => {
    const before = (await fake.requests()).length;
    await askedWith("first question");
    assert.match(await textOf(DIALOG), /Where does this Space live\?/);
    assert.match(await textOf(DIALOG), /Send without a space: it goes to/);
    assert.equal(await browser.execute(() => document.activeElement?.getAttribute("aria-label")), "Search spaces");
    assert.equal((await fake.requests()).length, before);
  });

  test("shell words in a Git URL reach git literally and git's error shows", async () => {
    await gitUrlView();
    // White space is refused before git runs, so the words are split by $IFS instead.
    await cloneTyped("file:///no/such/x$(touch${IFS}p)`touch${IFS}q`;touch${IFS}r");
    await until(async () => (await errorText()) !== "", "the clone error", 30000);
    assert.match(await errorText(), /fatal|does not exist|not appear to be a git repository/i);
    for (const dir of [clones, home.home]) for (const f of ["p", "q", "r"]) assert.equal(existsSync(join(dir, f)), false, `${f} in ${dir}`);
    assert.ok(await exists(DIALOG), "the dialog stays open");
  });

  test("a clone outliving its limit says it is still cloning and makes no space", async () => {
    const spaces = await call((t) => t.workbench.spaces.getState().spaces.length);
    await call((t) => void (t.openWorkspace.seams.cloneTimeoutSecs = 2));
    await cloneTyped(`file://${join(home.home, "slow.git")}`);
    await until(async () => /Still cloning into/.test(await errorText()), "the still-cloning note", 30000);
    assert.equal(await errorText(), `Still cloning into ${join(clones, "slow")}. Open that folder once it finishes.`);
    assert.equal(await call((t) => t.workbench.spaces.getState().spaces.length), spaces);
    await call((t) => void (t.openWorkspace.seams.cloneTimeoutSecs = 300));
  });

  test("a local bare repository clones into a new space and the prompt reaches the model there", async () => {
    await fake.script(MODEL, [{ text: "Answered in the clone." }]);
    const chat = await call((t) => t.openWorkspace.pending.getState().chatId);
    await cloneTyped(`file://${bare}`);
    const target = join(clones, "repo");
    const space = await spaceAt(target);
    assert.equal(space.name, "repo");
    assert.ok(existsSync(join(target, "README.md")), "the clone's files");
    assert.equal(await exists(DIALOG), false);
    await until(async () => (await promptsSeen()).includes("first question"), "the prompt at the provider", 30000);
    const moved = await call((t, id) => t.chat.store.getState().sessions.find((s) => s.id === id)?.spaceId, chat);
    assert.equal(moved, space.id);
    assert.deepEqual(await browser.execute(() => window.__chooserTitles.slice(-1)), [`Choose where to clone file://${bare}`]);
  });
});

describe("the GitHub list", () => {
  test("sorted newest first, at most 40 shown, searchable; a failing gh shows its error", async () => {
    await folderlessSpace();
    await askedWith("second question");
    await clickOn(`${DIALOG} [data-source="github"]`);
    await until(() => exists("[data-repo]"), "the repository list", 20000);
    const names = await browser.execute(() => [...document.querySelectorAll("[data-repo]")].map((b) => b.getAttribute("data-repo")));
    assert.equal(names.length, 40);
    const dates = JSON.parse(execFileSync("cat", [join(home.home, "gh.json")]).toString());
    const byName = new Map(dates.map((r) => [r.nameWithOwner, Date.parse(r.updatedAt)]));
    assert.ok(
      names.every((n, i) => i === 0 || byName.get(names[i - 1]) >= byName.get(n)),
      "newest first",
    );
    await typeText("seventh");
    await until(async () => (await browser.execute(() => document.querySelectorAll("[data-repo]").length)) === 1, "the search");
    assert.equal(await browser.execute(() => document.querySelector("[data-repo]")?.getAttribute("data-repo")), "me/r07");

    writeFileSync(join(home.home, "gh-fail"), "");
    await browser.keys(["Escape"]);
    await until(() => exists('[data-open-workspace="sources"]'), "back at the sources");
    await clickOn(`${DIALOG} [data-source="github"]`);
    await until(async () => (await errorText()) !== "", "the gh error", 20000);
    assert.equal(await errorText(), "gh: not logged in — use Git URL instead.");
    rmSync(join(home.home, "gh-fail"));
    await browser.keys(["Escape"]);
    await until(() => exists('[data-open-workspace="sources"]'), "back at the sources");
  });

  test("Skip from a new empty chat deletes it and the prompt goes to a new global chat", async () => {
    await call((t) => t.setPreference("permanentDefaultBotEnabled", false));
    await fake.script(MODEL, [{ text: "Global answer." }]);
    const chat = await call((t) => t.openWorkspace.pending.getState().chatId);
    await until(async () => /it goes to\s*Global Chat/.test(await textOf(DIALOG)), "the footer naming the global chat");
    await clickOn(`${DIALOG} [data-skip]`);
    await until(async () => !(await exists(DIALOG)), "the dialog closed");
    const state = await until(
      () =>
        call((t, id) => {
          const s = t.chat.store.getState();
          const active = s.sessions.find((x) => x.id === s.activeSessionId);
          return { gone: !s.sessions.some((x) => x.id === id), space: active?.spaceId };
        }, chat),
      "the global chat",
    );
    assert.deepEqual(state, { gone: true, space: "ask-torvanel-global" });
    await until(async () => (await promptsSeen()).includes("second question"), "the prompt at the provider", 30000);
  });

  test("choosing a repository clones it with this machine's git and the prompt continues in its space", async () => {
    await folderlessSpace();
    const chat = await askedWith("third question");
    await fake.script(MODEL, [{ text: "Answered in r07." }]);
    await clickOn(`${DIALOG} [data-source="github"]`);
    await until(() => exists("[data-repo]"), "the repository list", 20000);
    await typeText("seventh");
    await until(async () => (await browser.execute(() => document.querySelectorAll("[data-repo]").length)) === 1, "the search");
    await clickOn('[data-repo="me/r07"]');
    const target = join(clones, "r07");
    const space = await spaceAt(target);
    assert.equal(space.name, "r07");
    assert.ok(existsSync(join(target, "README.md")), "the clone's files");
    // git cloned GitHub's address of the repository (the stand-in's configuration serves it).
    assert.equal(git(["remote", "get-url", "origin"], target).toString().trim(), "https://github.com/me/r07.git");
    assert.equal(await exists(DIALOG), false);
    await until(async () => (await promptsSeen()).includes("third question"), "the prompt at the provider", 30000);
    assert.equal(await call((t, id) => t.chat.store.getState().sessions.find((s) => s.id === id)?.spaceId, chat), space.id);
    assert.deepEqual(await browser.execute(() => window.__chooserTitles.slice(-1)), ["Choose where to clone https://github.com/me/r07.git"]);
  });
});

describe("the chips above the composer", () => {
  test('"No Space" opens the dialog without a prompt; "Devices" shows this PC checked and no WSL rows', async () => {
    // The clone before left its space active: a chat of a space without a folder.
    await folderlessSpace();
    const id = await newChat();
    const chip = `${column(id)} [data-no-space-chip]`;
    await until(() => exists(chip), "the No Space chip");
    await clickOn(chip);
    await until(() => exists("[data-new-space]"), "the chip's menu");
    await clickOn("[data-new-space]");
    await until(() => exists(DIALOG), "the workspace dialog", 10000);
    assert.match(await textOf(DIALOG), /Pick a source to start this space/);
    await clickOn(`${DIALOG} [data-close]`);
    await until(async () => !(await exists(DIALOG)), "the dialog closed");

    await clickOn(`${column(id)} [data-device-chip]`);
    await until(() => exists("[data-device-menu]"), "the devices menu");
    const rows = await browser.execute(() =>
      [...document.querySelectorAll("[data-device-menu] [data-device]")].map((b) => [b.textContent.trim(), b.getAttribute("aria-checked")]),
    );
    assert.deepEqual(rows, [
      ["This PC (Local)", "true"],
      ["Torvanel Cloud Sign in", "false"],
    ]);
    assert.match(await textOf(`${column(id)} [data-device-chip]`), /Devices: Local/);
    await browser.keys(["Escape"]);
  });
});
