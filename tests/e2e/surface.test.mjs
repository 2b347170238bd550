// The chat-centred workspace surface, the page's default layout: the active tab opens in
// the chat's side pane at the width rule's size, a terminal, the chat's draft and a Markdown
// tab keep their state through tab and session switches, and a session's side pane comes
// back with it.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const tabs = () => inPage((t) => t.workbench.tabs.getState().tabs.map((x) => ({ id: x.id, kind: x.kind, leaf: x.activeLeafId ?? null })));
const activate = (id) => inPage((t, i) => t.workbench.tabs.getState().activateTab(i), id);
// The Markdown tab's scrolling element and its position.
const scrollOf = (id, to) =>
  browser.execute(
    (i, v) => {
      const host = document.querySelector(`[data-host-tab="${i}"]`);
      const el = [host, ...host.querySelectorAll("*")].find((e) => e.scrollHeight > e.clientHeight + 10 && /auto|scroll/.test(getComputedStyle(e).overflowY));
      if (!el) return -1;
      if (v !== null) el.scrollTop = v;
      return el.scrollTop;
    },
    id,
    to ?? null,
  );
// A new chat in a space of its own, made active: its side pane starts closed and empty.
let spaces = 0;
const freshSession = () =>
  inPage((t, space) => {
    const s = t.chat.store.getState();
    const id = s.newSession(space);
    s.switchSession(id);
    return id;
  }, `surface-space-${++spaces}`);
// Clicked through the element itself: the driver's pointer lands off target near the right
// edge of the zoomed workspace.
const click = async (sel) => assert.ok(await browser.execute((q) => {
        const el = document.querySelector(q);
        el?.click();
        return !!el;
      }, sel), sel);
const shownHost = () => browser.execute(() => document.querySelector("[data-host-tab][data-shown]")?.getAttribute("data-host-tab") ?? null);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(project, "notes.txt"), "first line\n");
  writeFileSync(join(project, "other.txt"), "other\n");
  writeFileSync(join(project, "long.md"), Array.from({ length: 400 }, (_, i) => `Paragraph ${i} with some words in it.\n`).join("\n"));
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title", 30000);
  await until(() => exists("[data-workspace-surface]"), "the surface", 30000);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat handle", 30000);
  await browser.setTimeout({ script: 60000 });
  await inPage(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
  });
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("workspace surface", () => {
  test("tabs open in the chat's side pane and keep their state through tab and session switches", async () => {
    const first = await inPage((t, root) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.setSessionWorktree(id, root, null);
      s.switchSession(id);
      return id;
    }, project);
    await until(() => exists(`[data-chat-column="${first}"] textarea`), "the chat column");
    // A draft in the composer.
    await browser.$(`[data-chat-column="${first}"] textarea`).setValue("draft that stays");

    // A terminal tab: it opens in the side pane.
    const term = await inPage((t) => t.workbench.tabs.getState().newTab());
    await until(() => exists(`[data-side-pane] [data-side-tab="${term}"]`), "the terminal in the side pane", 10000);
    const { leaf } = (await tabs()).find((x) => x.id === term);
    await until(async () => /[$#]/.test((await inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 50), leaf)) ?? ""), "the bash prompt", 20000);
    await inPage((t) => t.chat.store.getState().live.injectIntoActivePty("echo scrollback-$((6*7))\r"));
    await until(async () => /scrollback-42/.test((await inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 50), leaf)) ?? ""), "the echo");

    // The shown width follows the rule for the measured row.
    const [row, width] = await browser.execute(() => [document.querySelector(".tv-surface-row").getBoundingClientRect().width, Number(document.querySelector("[data-side-pane]").getAttribute("data-width"))]);
    assert.equal(width, Math.round(Math.min(Math.max(280, Math.min(1400, row - 280)), Math.max(280, Math.round(row * 0.5)))));

    // A Markdown tab, scrolled.
    const md = await inPage((t, p) => t.workbench.tabs.getState().newMarkdownTab(p), join(project, "long.md"));
    await until(() => exists(`[data-host-tab="${md}"] [data-slot=markdown]`), "the Markdown view", 15000);
    await until(async () => (await shownHost()) === String(md), "the Markdown tab shown");
    await until(async () => (await scrollOf(md)) >= 0, "the Markdown text laid out", 10000);
    const scrolled = await scrollOf(md, 900);
    assert.ok(scrolled > 0);

    // Back to the terminal and to the Markdown tab: both views stayed.
    await activate(term);
    await until(async () => (await shownHost()) === String(term), "the terminal shown");
    await activate(md);
    await until(async () => (await shownHost()) === String(md), "the Markdown tab again");
    assert.equal(await scrollOf(md), scrolled);

    // The terminal view's width against the pane's, sampled from here on; `stop` answers how
    // many samples saw it narrower (a shell squeezed to a few columns by the pane's animation).
    await browser.execute((i) => {
      const full = Number(document.querySelector("[data-side-pane]").getAttribute("data-width"));
      let narrower = 0;
      const timer = setInterval(() => {
        const w = document.querySelector(`[data-host-tab="${i}"]`)?.getBoundingClientRect().width ?? full;
        if (w < full - 1) narrower++;
      }, 5);
      window.__termWidths = { stop: () => (clearInterval(timer), narrower) };
    }, term);
    // Another session, of another space (an empty chat of the same space would be reused):
    // its pane is closed; back again: the pane and its active tab return.
    const second = await inPage((t, f) => {
      const s = t.chat.store.getState();
      const mine = s.sessions.find((x) => x.id === f).spaceId;
      const other = t.workbench.spaces.getState().spaces.find((x) => x.id !== mine)?.id ?? "surface-test-space";
      const id = s.newSession(other);
      s.switchSession(id);
      return id;
    }, first);
    assert.notEqual(second, first);
    await until(async () => !(await exists("[data-side-pane]")), "the second session's closed pane", 5000);
    await inPage((t, id) => t.chat.store.getState().switchSession(id), first);
    await until(() => exists(`[data-side-pane] [data-side-tab="${md}"][aria-selected=true]`), "the first session's pane with its active tab", 5000);
    await sleep(400);
    // While the pane closed and reopened, the terminal's view kept its width: a shell is not
    // squeezed to a few columns by the animation.
    assert.equal(await browser.execute(() => window.__termWidths.stop()), 0);
    assert.equal(await browser.$(`[data-chat-column="${first}"] textarea`).getValue(), "draft that stays");
    const buffer = await inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 80), leaf);
    assert.match(String(buffer), /scrollback-42/);
    await sleep(200);
    assert.equal(await scrollOf(md), scrolled);
  });
});

describe("side pane buttons and background", () => {
  test("Open side pane with no side tabs shows the panel picker, and Terminal takes the new tab's place", async () => {
    const session = await freshSession();
    await until(() => exists(`[data-chat-column="${session}"]`), "the fresh chat");
    await until(() => exists('[data-surface-buttons] [aria-label="Open side pane"]'), "the button row");
    await click('[data-surface-buttons] [aria-label="Open side pane"]');
    await until(() => exists("[data-side-pane] [data-new-tab] [data-panel-action=terminal]"), "the picker in the new tab", 5000);
    const before = (await tabs()).filter((x) => x.kind === "new");
    assert.equal(before.length, 1);
    const newId = before[0].id;
    // The supplied actions only: the views that exist.
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-side-pane] [data-new-tab] [data-panel-action]")].map((b) => b.getAttribute("data-panel-action"))), [
      "files",
      "search",
      "review",
      "browser",
      "terminal",
      "device",
      "source-control",
      "context",
      "processes",
      "database",
      "artifacts",
    ]);
    await click("[data-side-pane] [data-new-tab] [data-panel-action=terminal]");
    await until(async () => !(await tabs()).some((x) => x.id === newId), "the new tab closed", 5000);
    const term = (await tabs()).filter((x) => x.kind === "terminal").at(-1);
    await until(() => exists(`[data-side-pane] [data-side-tab="${term.id}"][aria-selected=true]`), "the terminal active in the pane", 5000);
    const strip = await browser.execute(() => [...document.querySelectorAll("[data-side-pane] [data-side-tab]")].map((e) => Number(e.getAttribute("data-side-tab"))));
    assert.deepEqual(strip, [term.id]);
  });

  test("a background process shows in the terminal menu with its count and opens its log tab", async () => {
    const session = await freshSession();
    await until(() => exists(`[data-chat-column="${session}"]`), "the fresh chat");
    await until(() => exists("[data-surface-buttons] [data-terminal-menu-button]"), "the terminal menu button");
    const spawned = [];
    // The second is named by its text; it runs nothing but sleep.
    for (const command of ["sleep 120", "sleep 121 || vitest"]) {
      const r = await invokeInPage(browser, "shell_bg_spawn", { command, cwd: project });
      assert.equal(typeof r.ok, "number", JSON.stringify(r));
      spawned.push(r.ok);
    }
    try {
      await click("[data-surface-buttons] [data-terminal-menu-button]");
      await until(() => exists(`[data-terminal-menu] [data-bg-process="${spawned[1]}"]`), "the processes in the menu", 5000);
      const menu = await browser.execute(() => {
        const m = document.querySelector("[data-terminal-menu]");
        return { heading: m.querySelector("h3").textContent, rows: [...m.querySelectorAll("[data-bg-process]")].map((b) => b.firstChild.textContent), last: m.querySelector("button:last-of-type").textContent };
      });
      assert.equal(menu.heading, "Running processes");
      assert.deepEqual(menu.rows, ["Sleep 120", "Vitest Runner"]);
      assert.equal(menu.last, "Open a new terminal");
      const button = await browser.execute(() => {
        const b = document.querySelector("[data-terminal-menu-button]");
        return [b.getAttribute("aria-label"), b.getAttribute("title"), b.textContent, b.querySelector("svg")?.getAttribute("data-icon")];
      });
      assert.deepEqual(button, ["Open terminal menu, 2 running", "2 processes running", "2", "processes"]);

      await click(`[data-terminal-menu] [data-bg-process="${spawned[0]}"]`);
      const title = `Sleep 120 (bg-${spawned[0]})`;
      await until(async () => (await inPage((t, ti) => t.workbench.tabs.getState().tabs.some((x) => x.kind === "terminal" && x.title === ti), title)) === true, "the log tab", 5000);
      const tab = await inPage((t, ti) => {
        const x = t.workbench.tabs.getState().tabs.find((y) => y.title === ti);
        return { id: x.id, cwd: x.cwd ?? null };
      }, title);
      assert.equal(tab.cwd, project);
      await until(() => exists(`[data-side-pane] [data-side-tab="${tab.id}"][aria-selected=true]`), "the log tab in the side pane", 5000);
    } finally {
      for (const handle of spawned) await invokeInPage(browser, "shell_bg_kill", { handle });
    }
    // Closed again, the menu has nothing running to list.
    await freshSession();
    await until(() => exists("[data-surface-buttons] [data-terminal-menu-button]"), "the button row again");
    await until(async () => {
      await click("[data-surface-buttons] [data-terminal-menu-button]");
      const heading = await browser.execute(() => document.querySelector("[data-terminal-menu] h3")?.textContent ?? null);
      if (heading !== "No processes running") await browser.keys("Escape");
      return heading === "No processes running";
    }, "the empty menu", 10000);
    assert.deepEqual(await browser.execute(() => [document.querySelector("[data-terminal-menu-button]").getAttribute("aria-label"), document.querySelector("[data-terminal-menu-button]").getAttribute("title")]), ["Open terminal menu", "Terminal"]);
    await browser.keys("Escape");
  });

  test("the atmosphere canvas paints behind the chat unless the preference is off", async () => {
    const canvas = () => exists("[data-surface-main] [data-surface-background] canvas[data-slot=atmosphere]");
    for (const [value, shown] of [["full", true], ["off", false], ["subtle", true]]) {
      await inPage((t, v) => t.setPreference("atmosphereIntensity", v), value);
      await until(async () => (await canvas()) === shown, `the canvas ${shown ? "present" : "absent"} with ${value}`, 5000);
      assert.equal(await exists("[data-surface-main] [data-slot=static-backdrop]"), shown);
    }
    // The backdrop is drawn into its canvas: the violet glow above the middle, the base colour
    // in a bottom corner.
    const look = await until(
      () =>
        browser.execute(() => {
          const canvas = document.querySelector("[data-surface-main] canvas[data-slot=static-backdrop]");
          const g = canvas?.getContext("2d");
          if (!g || canvas.width < 20) return null;
          const at = (x, y) => [...g.getImageData(Math.round(x * (canvas.width - 1)), Math.round(y * (canvas.height - 1)), 1, 1).data];
          const glow = at(0.5, 0.38);
          return glow[3] ? { glow, corner: at(0.01, 0.99) } : null;
        }),
      "the backdrop drawn",
      5000,
    );
    assert.equal(look.glow[3], 255, "the backdrop is opaque");
    assert.ok(look.glow[2] > 50 && look.glow[2] > look.glow[0], `a violet glow above the middle: ${look.glow}`);
    assert.ok(look.corner[2] < 40, `a dark corner: ${look.corner}`);
    // The backdrop gives way once the chat has messages, and comes back for an empty one.
    const backdrop = () => browser.execute(() => document.querySelector("[data-surface-main] [data-slot=static-backdrop]")?.style.opacity ?? null);
    await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession("surface-space-talk");
      t.views.setMessages(id, [{ id: "u1", role: "user", parts: [{ type: "text", text: "hello" }] }]);
      s.switchSession(id);
    });
    await until(async () => (await backdrop()) === "0", "the backdrop faded with messages", 5000);
    await freshSession();
    await until(async () => (await backdrop()) === "1", "the backdrop back for an empty chat", 5000);
  });
});

describe("split workspace panes", () => {
  test("each pane hosts its own tabs in place of the chat row, and closing the split brings the row back", async () => {
    const session = await freshSession();
    await until(() => exists(`[data-chat-column="${session}"]`), "the fresh chat");
    const term = await inPage((t) => t.workbench.tabs.getState().newTab());
    await until(() => exists(`[data-side-pane] [data-side-tab="${term}"]`), "the terminal in the side pane", 10000);
    const { leaf } = (await tabs()).find((x) => x.id === term);
    const buffer = () => inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 50), leaf);
    await until(async () => /[$#]/.test((await buffer()) ?? ""), "the bash prompt", 20000);
    await inPage((t) => t.chat.store.getState().live.injectIntoActivePty("echo split-$((6*7))\r"));
    await until(async () => /split-42/.test((await buffer()) ?? ""), "the echo");

    const pane = await inPage((t, id) => t.workbench.tabs.getState().splitPaneWith(id, "row").focusPaneId, term);
    await until(() => exists("[data-surface-split]"), "the split panes", 5000);
    assert.equal(await browser.execute(() => document.querySelectorAll("[data-surface-split] [data-workspace-pane]").length), 2);
    assert.equal(await exists("[data-side-pane]"), false);
    // The terminal shows in its own pane, the chat in the other, and the shell kept its output.
    await until(
      () => browser.execute((id) => {
        const host = document.querySelector(`[data-slot-host="${id}"]`);
        return !!host && host.getBoundingClientRect().width > 0 && getComputedStyle(host).visibility === "visible";
      }, term),
      "the terminal in its pane",
      5000,
    );
    assert.ok(await exists("[data-surface-split] [data-chat-column]"));
    assert.match(String(await buffer()), /split-42/);
    // The agent still reaches the page's terminals.
    await inPage((t, id) => t.workbench.tabs.getState().activateTab(id), term);
    await inPage((t) => t.chat.store.getState().live.injectIntoActivePty("echo still-$((6*8))\r"));
    await until(async () => /still-48/.test((await buffer()) ?? ""), "the echo through the split");

    await inPage((t, p) => t.workbench.tabs.getState().closePaneById(p), pane);
    await until(async () => !(await exists("[data-surface-split]")), "the row back", 5000);
    assert.ok(await exists(".tv-surface-row [data-surface-main]"));
  });
});

describe("closing a side pane tab", () => {
  test("Cancel on the unsaved question keeps the tab and its edit; the tab's menu closes the others", async () => {
    const { clickOn, press } = realInput(() => browser);
    const session = await inPage((t, root) => {
      const s = t.chat.store.getState();
      const id = s.newSession("surface-close-space");
      s.setSessionWorktree(id, root, null);
      s.switchSession(id);
      return id;
    }, project);
    await until(() => exists(`[data-chat-column="${session}"]`), "the chat column");
    const other = await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, true), join(project, "other.txt"));
    const notes = await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, true), join(project, "notes.txt"));
    const tab = (id) => `[data-side-pane] [data-side-tab="${id}"]`;
    await until(() => exists(tab(notes)), "the editor tab in the side pane", 15000);
    await until(() => exists(`[data-host-tab="${notes}"] .cm-content`), "the editor", 15000);
    await clickOn(`[data-host-tab="${notes}"] .cm-content`);
    await browser.keys(["x"]);
    const dirty = () => inPage((t, i) => t.workbench.tabs.getState().tabs.find((x) => x.id === i)?.dirty ?? null, notes);
    await until(async () => (await dirty()) === true, "the unsaved edit");

    await clickOn(`${tab(notes)} button[aria-label^="Close"]`);
    await until(() => exists(".frame-dialog-buttons"), "the Unsaved Changes question");
    const cancel = await browser.execute(() => {
      const b = [...document.querySelectorAll(".frame-dialog-buttons button")].find((x) => x.textContent.trim() === "Cancel");
      b?.setAttribute("data-test-cancel", "");
      return !!b;
    });
    assert.ok(cancel);
    await clickOn("[data-test-cancel]");
    await until(async () => !(await exists(".frame-dialog-buttons")), "the question gone");
    await sleep(200);
    assert.ok(await exists(tab(notes)), "the tab stays in the side pane");
    assert.equal(await dirty(), true);
    assert.match(await browser.execute((i) => document.querySelector(`[data-host-tab="${i}"] .cm-content`)?.textContent ?? "", notes), /x/);

    // The tab's own menu: "Close Others" leaves the tab itself (and asks nothing for clean ones).
    const preview = await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, false), join(project, "long.md"));
    await until(() => exists(tab(preview)), "a preview tab in the pane", 15000);
    await clickOn(tab(notes), 2);
    await until(() => exists("[data-tab-menu] [role=menuitem]"), "the tab's context menu");
    const items = await browser.execute(() => [...document.querySelectorAll("[data-tab-menu] [role=menuitem]")].map((b) => b.textContent.trim()));
    assert.deepEqual(items, ["Close", "Close Others", "Close to the Right", "Close All", "Reopen Closed Tab"]);
    await press('[data-tab-menu] [role=menuitem]:nth-of-type(2)');
    await until(async () => !(await exists(tab(preview))), "the preview tab closed");
    assert.ok(await exists(tab(notes)));
    assert.ok(await exists(tab(other)), "a pinned editor is kept");
  });
});

describe("the default window", () => {
  // What of the chat's composer a user cannot see or read: parts outside the chat column (under
  // the side pane or past the window), a placeholder that does not fit on its line, and chips or
  // buttons whose text is cut.
  const composerFaults = (session) =>
    browser.execute((id) => {
      const column = document.querySelector(`[data-chat-column="${id}"]`);
      const wrap = column?.querySelector("[data-ai-drop]");
      if (!wrap) return ["no composer"];
      const faults = [];
      const c = column.getBoundingClientRect();
      const w = wrap.getBoundingClientRect();
      const pane = document.querySelector("[data-side-pane]")?.getBoundingClientRect();
      if (w.left < c.left - 1 || w.right > c.right + 1) faults.push(`composer ${w.left}..${w.right} outside its column ${c.left}..${c.right}`);
      if (pane && w.right > pane.left + 1) faults.push(`composer under the side pane (${w.right} > ${pane.left})`);
      const input = wrap.querySelector("[data-composer-input]");
      const s = getComputedStyle(input);
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (ctx.measureText(input.placeholder).width > room) faults.push(`placeholder wider than its ${room} px line`);
      for (const el of wrap.querySelectorAll("[data-composer-accessory] *, .tv-composer-actions *"))
        if (el.childNodes.length && [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) && el.scrollWidth > el.clientWidth + 1)
          faults.push(`"${el.textContent.trim()}" cut (${el.scrollWidth} > ${el.clientWidth})`);
      return faults;
    }, session);

  test("at 960 × 600 with the side pane open the chat keeps its whole composer; its chat list folds behind Show chats", async () => {
    const { clickOn } = realInput(() => browser);
    assert.deepEqual(await browser.execute(() => [outerWidth, outerHeight]), [960, 600]);
    // Two chats of the active space (an empty chat is reused by New chat: the first one is
    // given a message first), the first one shown.
    const [session, other] = await inPage((t) => {
      const s = t.chat.store.getState();
      const space = t.workbench.spaces.getState().activeId;
      const first = s.newSession(space);
      s.seedMessages(first, [{ id: "fold-m1", role: "user", parts: [{ type: "text", text: "the first chat" }] }]);
      const second = s.newSession(space);
      s.renameSession(second, "Listed chat");
      s.switchSession(first);
      return [first, second];
    });
    assert.notEqual(other, session);
    await until(() => exists(`[data-chat-column="${session}"] [data-composer-input]`), "the first chat's composer", 10000);
    const files = await inPage((t) => t.workbench.tabs.getState().openPanelTab("files"));
    await until(() => exists(`[data-side-pane] [data-side-tab="${files}"][aria-selected=true]`), "the Files tab in the side pane", 10000);
    const sidebarShown = () => exists("[data-chats-sidebar]");
    for (const withSidebar of [await sidebarShown(), !(await sidebarShown())]) {
      if ((await sidebarShown()) !== withSidebar) {
        await clickOn("button.titlebar-logo");
        await until(async () => (await sidebarShown()) === withSidebar, "the chats sidebar toggled", 10000);
        // The columns settle over a short animation.
        await sleep(800);
      }
      const what = withSidebar ? "with the chats sidebar" : "without the chats sidebar";
      await until(async () => (await composerFaults(session)).length === 0, `the whole composer ${what}`, 5000).catch(async () =>
        assert.deepEqual(await composerFaults(session), [], what),
      );
      assert.ok(await exists("[data-chat-sessions][data-list-folded]"), `the chat list folded ${what}`);
      assert.equal(await exists("[data-chat-sessions] .chat-session-list"), false);
    }
    // The folded list (the space's chats) opens over the chat; choosing a chat there closes it.
    await clickOn('[data-chat-sessions] [aria-label="Show chats"]');
    await until(() => exists(`[data-chat-sessions] .chat-session-list [data-chat-session="${other}"] .chat-session-title`), "the second chat listed", 5000);
    await clickOn(`[data-chat-sessions] .chat-session-list [data-chat-session="${other}"] .chat-session-title`);
    await until(async () => (await inPage((t) => t.chat.store.getState().activeSessionId)) === other, "the chosen chat active", 5000);
    // That chat has no side pane, so its list may show beside it; it is no longer over it.
    await until(async () => !(await exists("[data-chat-sessions][data-list-folded] .chat-session-list")), "the list no longer over the chat", 5000);
  });
});
