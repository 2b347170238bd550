// The workspace in the real app: a damaged spaces file is set aside and the page starts with
// the default space; files dropped on a terminal pane (bash, zsh, dash) arrive as one quoted
// line that runs nothing; a name with a control character writes nothing and says so; spaces
// and their tabs come back after a restart.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { pageValue, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, dataDir;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const term = (method, ...args) => inPage((t, m, rest) => t.terminal[m](...rest), method, args);
const screen = (leaf) => term("screen", String(leaf));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startApp() {
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.workbench)) === "object", "the workbench handle");
  await inPage((t) => t.hydrated());
  await until(() => inPage((t) => t.workbench.tabs.getState().booted && t.workbench.spaces.getState().hydrated), "the spaces restore");
}

async function stopApp() {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(home.home, ".zshrc"), "");
  dataDir = join(home.env.XDG_DATA_HOME, "app.torvanel");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "torvanel-spaces.json"), '{"spaces": [ broken');
  driver = await startDriver(xvfb.display, home.env);
  await startApp();
});

after(async () => {
  await stopApp();
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("spaces", () => {
  test("a damaged spaces file is set aside beside itself and the page starts with the default space", async () => {
    const spaces = await inPage((t) => t.workbench.spaces.getState().spaces.map((s) => [s.id, s.name, s.root]));
    assert.deepEqual(spaces, [["default", "Default", project]]);
    assert.ok(readdirSync(dataDir).some((f) => f.startsWith("torvanel-spaces.json.corrupt-")), readdirSync(dataDir).join(","));
    const tabs = await inPage((t) => t.workbench.tabs.getState().tabs.map((x) => x.kind));
    assert.deepEqual(tabs, ["agentic"]);
  });
});

// Opens a terminal tab with `shell` and answers its pane's leaf id once a prompt shows.
async function openShell(shell) {
  await inPage((t, s) => t.setPreference("terminalShell", s), shell);
  const leaf = await inPage((t, cwd) => {
    const m = t.workbench.tabs.getState();
    const id = m.newTab(cwd);
    return t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId;
  }, project);
  await until(async () => /[$#%>] ?$/m.test(await screen(leaf)), `a ${shell} prompt`, 20000);
  return leaf;
}

// Sends a drop event to this window the way the host does, over the pane's centre (physical pixels).
const dropOn = (leaf, paths, scale = 1) =>
  inPage(
    (t, l, p, k) => {
      const r = document.querySelector(`[data-pane-leaf="${l}"]`).getBoundingClientRect();
      const ratio = window.devicePixelRatio * k;
      const position = { x: Math.round((r.left + r.width / 2) * ratio), y: Math.round((r.top + r.height / 2) * ratio) };
      const i = window.__TORVANEL_INTERNALS__;
      return i.invoke("plugin:event|emit_to", { target: i.label, event: "torvanel://drag-drop", payload: { paths: p, position } });
    },
    leaf,
    paths,
    scale,
  );

describe("file drops on a terminal pane", () => {
  const names = ["a b", "it's", "x$(id)"];
  for (const shell of ["/usr/bin/bash", "/usr/bin/zsh", "/usr/bin/dash"]) {
    test(`${shell}: one quoted line, read back byte-exact, nothing run`, { skip: !existsSync(shell) }, async () => {
      const leaf = await openShell(shell);
      const paths = names.map((n) => join(project, n));
      await term("type", String(leaf), "printf '<%s>\\n' ");
      await sleep(200);
      // The side pane slides open and the tab views stack: drop only once the pane's centre is its own.
      await until(() => inPage((t, l) => {
        const el = document.querySelector(`[data-pane-leaf="${l}"]`);
        const r = el?.getBoundingClientRect();
        return !!r && r.width > 0 && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest("[data-pane-leaf]") === el;
      }, leaf), "the pane under its centre");
      await dropOn(leaf, paths);
      // The line waits in the line editor: the pane shows the quoted names, and no output yet.
      await until(async () => (await screen(leaf)).includes("x$(id)'"), "the dropped line", 10000);
      assert.doesNotMatch(await screen(leaf), /uid=/);
      await term("type", String(leaf), "\r");
      await until(async () => (await screen(leaf)).includes(`<${paths[2]}>`), "printf's output", 10000);
      const out = (await screen(leaf)).split("\n").filter((l) => l.startsWith("<"));
      assert.deepEqual(out, paths.map((p) => `<${p}>`));
      assert.doesNotMatch(await screen(leaf), /uid=\d/);

      // A name with a control character writes nothing and shows why; the shell's next prompt
      // is drawn first (two equal looks 300 ms apart).
      let before = await screen(leaf);
      await until(async () => {
        await sleep(300);
        const now = await screen(leaf);
        const same = now === before;
        before = now;
        return same;
      }, "the screen at rest", 10000);
      await dropOn(leaf, [join(project, "bad\x03name")]);
      await until(() => inPage(() => document.body.textContent.includes("A dropped path holds a control character")), "the refusal toast");
      await sleep(300);
      assert.equal(await screen(leaf), before);
    });
  }
});

describe("restart", () => {
  test("spaces, their tabs and the active space come back", async () => {
    await inPage((t, cwd) => {
      const spaces = t.workbench.spaces.getState();
      const work = spaces.create({ name: "Work", root: cwd });
      spaces.setActive(work.id);
    }, project);
    await until(() => inPage((t) => t.workbench.tabs.getState().newTabSpaceId !== "default"), "the switch to Work");
    await inPage((t, cwd) => {
      const m = t.workbench.tabs.getState();
      m.openFileTab(`${cwd}/notes.md`);
      m.newPrivateTab(cwd);
    }, project);
    // Losing the focus saves at once (the store file follows 500 ms later).
    await sleep(200);
    await inPage(() => window.dispatchEvent(new Event("blur")));
    await sleep(1200);
    await stopApp();
    await startApp();
    const state = await inPage((t) => ({
      spaces: t.workbench.spaces.getState().spaces.map((s) => s.name),
      active: t.workbench.spaces.getState().spaces.find((s) => s.id === t.workbench.spaces.getState().activeId)?.name,
      work: t.workbench.tabs
        .getState()
        .tabs.filter((x) => x.spaceId !== "default")
        .map((x) => x.kind),
    }));
    assert.deepEqual(state.spaces, ["Default", "Work"]);
    assert.equal(state.active, "Work");
    // The private terminal is not restored; the chat tab comes first.
    assert.deepEqual(state.work, ["agentic", "editor"]);
  });
});
