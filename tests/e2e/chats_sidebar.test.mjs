// The chats sidebar and the title bar's session strip in the real app, with X key presses and
// the driver's pointer: folded at the first start, the title bar's logo opens the sidebar; a chat of
// another space activates that space first; a title the model gives types into its row;
// "Customization" and "Sign in to Torvanel" open their settings pages; the Bots view lists a
// bot's thread under it and its "New Chat" opens "Start a Bot Chat"; strip tabs rename on
// double-click, reorder by a drag (not by a 5 px wiggle), and close by their button; the side
// pane's tabs reorder by a drag whose ending click selects nothing, and a terminal tab there
// shows its coding agent's mark, then its call for attention; the bell's "Notification
// settings" opens the Notifications page, whose main switch disables the rows under it; and
// last, the sidebar's edge drags its width, kept with the folded state over a reload, and an
// older layout value comes back migrated.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project, window;
const { boxOf, centre, clickOn, drag, pointer, typeText } = realInput(() => browser);

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const key = async (...names) => {
  await run("xdotool", ["windowfocus", "--sync", window], { env: { ...process.env, DISPLAY: xvfb.display } });
  for (const name of names) await run("xdotool", ["key", "--clearmodifiers", name], { env: { ...process.env, DISPLAY: xvfb.display } });
};
const SIDEBAR = "[data-chats-sidebar]";
const LOGO = "button.titlebar-logo";
const buttonIn = (scope, text) =>
  browser.execute(
    (s, t) => {
      const b = [...document.querySelectorAll(`${s} button`)].find((e) => e.textContent.trim() === t);
      if (!b) return null;
      b.setAttribute("data-e2e-target", t);
      return `${s} button[data-e2e-target="${t}"]`;
    },
    scope,
    text,
  );
const clickButton = async (scope, text) => {
  const sel = await until(() => buttonIn(scope, text), `the "${text}" button`, 10000);
  await clickOn(sel);
};
const stripOrder = () =>
  browser.execute(() => [...document.querySelectorAll("[data-session-strip] [data-session-tab]")].map((e) => e.getAttribute("data-session-tab")));
const openIds = () => inPage((t) => t.chat.store.getState().openSessionIds);
// The window's stored layout: whether the sidebar is open and which right view shows.
const layoutStored = () => browser.execute(() => JSON.parse(localStorage.getItem("torvanel.agentic.layout.v2") ?? "null"));

// Three chats in the project's space, named and open in the strip, and one in a second space.
async function seedChats() {
  return inPage(async (t) => {
    const s = () => t.chat.store.getState();
    // The default space is not listed; two project spaces are.
    const spaces = t.workbench.spaces.getState();
    const here = spaces.create({ name: "Project", root: null }).id;
    const other = spaces.create({ name: "Elsewhere", root: null }).id;
    t.workbench.spaces.getState().setActive(here);
    await s().activateSpace(here);
    const made = [];
    for (const [space, title] of [
      [here, "Alpha chat"],
      [here, "Beta chat"],
      [here, "Gamma chat"],
      [other, "Far chat"],
    ]) {
      const id = s().newSession(space);
      s().persistMessages(id, [{ id: `m-${title}`, role: "user", parts: [{ type: "text", text: title }] }]);
      s().renameSession(id, title);
      made.push(id);
    }
    for (const id of made.slice(0, 3)) s().switchSession(id);
    t.workbench.spaces.getState().setActive(here);
    s().switchSession(made[0]);
    return { here, other, ids: made };
  });
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  [window] = await until(async () => {
    const shown = (await windowsWithRole(xvfb.display, "main")).filter((w) => w.mapped);
    return shown.length > 0 && shown.map((w) => w.id);
  }, "the shown window");
  await until(() => inPage((t) => t.chat.store.getState().sessionsHydrated && !!t.workbench.spaces.getState().activeId), "the chats loaded", 20000);
});

after(() => closeAll({ browser, driver, xvfb, home }));

let seeded;

describe("the chats sidebar", () => {
  test("folded at the first start, the title bar's logo opens it with the project's space unfolded and its chats listed", async () => {
    seeded = await seedChats();
    assert.equal(await exists(SIDEBAR), false);
    // Ctrl+B is the file tree's key; the logo folds and unfolds this sidebar.
    await clickOn(LOGO);
    await until(() => exists(SIDEBAR), "the sidebar open", 10000);
    assert.deepEqual(await layoutStored(), { isLeftSidebarOpen: true, activeRightView: null });
    // The layout is the one place the flag is kept.
    assert.equal(await browser.execute(() => localStorage.getItem("torvanel.sidebar.collapsed")), null);
    await until(() => exists(`${SIDEBAR} [data-space-row="${seeded.here}"] [data-chat-row="${seeded.ids[0]}"]`), "the space's chats", 10000);
    const rows = await browser.execute((s) => [...document.querySelectorAll(`[data-space-row="${s}"] [data-chat-row]`)].map((e) => e.textContent), seeded.here);
    assert.equal(rows.length, 3);
    assert.ok(rows.every((r) => /chat/.test(r)));
    assert.equal(await browser.execute((id) => document.querySelector(`[data-chat-row="${id}"]`).getAttribute("aria-current"), seeded.ids[0]), "true");
  });

  test("opening a chat of another space activates that space first", async () => {
    await clickOn(`${SIDEBAR} [data-space-row="${seeded.other}"] .tv-space-head .tv-space-name`);
    await until(() => exists(`[data-chat-row="${seeded.ids[3]}"]`), "the other space unfolded", 5000);
    await clickOn(`[data-chat-row="${seeded.ids[3]}"] .tv-chat-row-title`);
    await until(async () => (await inPage((t) => t.chat.store.getState().activeSessionId)) === seeded.ids[3], "the far chat active", 5000);
    assert.equal(await inPage((t) => t.workbench.spaces.getState().activeId), seeded.other);
    // Back to the project's first chat the same way.
    await clickOn(`[data-chat-row="${seeded.ids[0]}"] .tv-chat-row-title`);
    await until(async () => (await inPage((t) => t.workbench.spaces.getState().activeId)) === seeded.here, "the project's space again", 5000);
  });

  test('"Customization" opens Models & Keys; signed out, "Sign in to Torvanel" opens Account', async () => {
    assert.match(await textOf("[data-sidebar-account]"), /Sign in to Torvanel/);
    for (const [button, section, title] of [
      ["Customization", "models", "Models & Keys"],
      [null, "account", "Account & Usage"],
    ]) {
      if (button) await clickButton(SIDEBAR, button);
      else await clickOn("[data-sidebar-account]");
      await until(() => exists(`[data-settings-tab] [data-settings-section="${section}"]`), `the ${title} page`, 10000);
      assert.equal(await textOf('[data-settings-tab] [aria-current="page"]'), title);
      await clickOn("[data-settings-tab] .tv-settings-back");
      await until(async () => !(await exists("[data-settings-tab]")), "the settings tab closed", 5000);
    }
  });

  test('in the Bots view "New Chat" opens "Start a Bot Chat"', async () => {
    await clickButton(`${SIDEBAR} [role="tablist"]`, "Bots");
    await until(() => exists("[data-bots-view] [data-bot-row]"), "the bots listed", 10000);
    // A bot's thread, opened from its row, is listed under it.
    const bot = await browser.execute(() => document.querySelector("[data-bots-view] [data-bot-row]").getAttribute("data-bot-row"));
    await clickOn(`[data-bot-row="${bot}"] .tv-bot-row-open`);
    const thread = await until(() => inPage((t, b) => t.chat.store.getState().sessions.find((s) => s.botId === b && !s.isSideThread)?.id ?? null, bot), "the bot's thread", 5000);
    await until(() => exists(`[data-bot-chats="${bot}"] [data-chat-row="${thread}"]`), "the thread under its bot", 5000);
    assert.equal(await exists(`[data-bot-row="${bot}"].active`), true);
    await clickOn("[data-sidebar-new-chat]");
    await until(() => exists("[data-bot-picker]"), "the bot picker", 5000);
    assert.match(await textOf("[data-bot-picker]"), /Start a Bot Chat/);
    await key("Escape");
    await until(async () => !(await exists("[data-bot-picker]")), "the picker closed", 5000);
    await clickButton(`${SIDEBAR} [role="tablist"]`, "Spaces");
    await until(() => exists(`${SIDEBAR} [data-space-row]`), "the spaces again", 5000);
    await inPage((t, id) => t.chat.store.getState().switchSession(id), seeded.ids[0]);
  });

  test("a title the model gives types itself into the chat's row once", async () => {
    const id = seeded.ids[2];
    const row = `[data-chat-row="${id}"] .tv-typewriter`;
    await until(() => exists(row), "the chat's row", 5000);
    await inPage((t, c) => t.chat.store.getState().renameSession(c, "Named by the model", { ai: true }), id);
    await until(() => exists(`${row}[data-typing]`), "the title typing", 3000);
    await until(async () => (await textOf(row)) === "Named by the model" && !(await exists(`${row}[data-typing]`)), "the whole title typed", 5000);
  });

  test("by date, 300 chats draw only the rows in view: scrolled to the end the oldest is there, a chat made active elsewhere is scrolled to, a search finds one", async () => {
    const many = await inPage((t, space) => {
      const now = Date.now();
      const made = Array.from({ length: 300 }, (_, i) => {
        const at = now - Math.floor((i / 300) * 60 * 24 * 3600 * 1000) - 60000;
        return { id: `many-${i}`, title: `Listed chat ${i}`, spaceId: space, createdAt: at, updatedAt: at };
      });
      t.chat.store.setState({ sessions: [...t.chat.store.getState().sessions, ...made] });
      return made.map((c) => c.id);
    }, seeded.here);
    const chooseGrouping = async (text) => {
      await clickOn(`${SIDEBAR} [aria-label="Filter and display options"]`);
      await clickOn('.tv-sidebar-menu [role="menuitem"][aria-expanded]');
      await clickButton('.tv-sidebar-menu [role="group"][aria-label="Group By"]', text);
      await key("Escape");
      await until(async () => !(await exists(".tv-sidebar-menu")), "the options menu closed", 5000);
    };
    await chooseGrouping("Date");
    const LIST = `${SIDEBAR} .tv-sidebar-list`;
    await until(() => exists(`${LIST} [data-chat-group="Today"]`), "the date groups", 5000);
    const drawn = () => browser.execute((q) => [...document.querySelectorAll(`${q} [data-chat-row]`)].map((e) => e.getAttribute("data-chat-row")), LIST);
    const rowsNow = await drawn();
    assert.ok(rowsNow.length > 5 && rowsNow.length < 100, `${rowsNow.length} rows drawn`);
    assert.ok(rowsNow.includes(many[0]) && !rowsNow.includes(many[299]));
    // The list is as tall as all its rows: scrolled down step by step, as a wheel does, the
    // headers pass in their order down to "Older", the oldest chat comes last, and a click on
    // it opens it.
    const headers = await browser.executeAsync(function (q, done) {
      const el = document.querySelector(q);
      const seen = [];
      const note = () => {
        for (const h of el.querySelectorAll("[data-chat-group]")) if (!seen.includes(h.dataset.chatGroup)) seen.push(h.dataset.chatGroup);
      };
      let y = 0;
      const step = () => {
        el.scrollTop = y;
        requestAnimationFrame(() => {
          note();
          if (y >= el.scrollHeight) return done(seen);
          y += el.clientHeight / 2;
          step();
        });
      };
      step();
    }, LIST);
    const order = ["Today", "Yesterday", "Previous 7 Days", "Previous 30 Days", "Older"];
    assert.deepEqual(headers.slice(-2), ["Previous 30 Days", "Older"]);
    assert.deepEqual(
      headers,
      order.filter((h) => headers.includes(h)),
    );
    await until(async () => (await drawn()).includes(many[299]), "the oldest chat drawn", 5000);
    assert.equal(await exists(`${LIST} [data-chat-row="${many[0]}"]`), false);
    await clickOn(`[data-chat-row="${many[299]}"] .tv-chat-row-title`);
    await until(async () => (await inPage((t) => t.chat.store.getState().activeSessionId)) === many[299], "the oldest chat active", 5000);
    // Made active elsewhere (the strip, the palette), a chat far up is scrolled into view.
    await inPage((t, id) => t.chat.store.getState().switchSession(id), many[20]);
    const inView = (id) =>
      browser.execute(
        (q, c) => {
          const row = document.querySelector(`${q} [data-chat-row="${c}"]`);
          if (!row) return false;
          const a = row.getBoundingClientRect();
          const b = document.querySelector(q).getBoundingClientRect();
          return row.getAttribute("aria-current") === "true" && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
        },
        LIST,
        id,
      );
    await until(() => inView(many[20]), "the active chat scrolled into view", 5000);
    await clickOn(`${SIDEBAR} .tv-sidebar-search input`);
    await typeText("chat 157");
    await until(async () => (await drawn()).join() === many[157], "the one chat found", 5000);
    await key("ctrl+a", "BackSpace");
    await until(async () => (await drawn()).length > 5, "the search cleared", 5000);
    // Back as the cases after this one expect it.
    await chooseGrouping("Project / Space");
    await inPage(
      (t, ids, first) => {
        const gone = new Set(ids);
        const s = t.chat.store.getState();
        t.chat.store.setState({ sessions: s.sessions.filter((c) => !gone.has(c.id)), openSessionIds: s.openSessionIds.filter((id) => !gone.has(id)) });
        t.chat.store.getState().switchSession(first);
      },
      many,
      seeded.ids[0],
    );
    await until(() => exists(`${SIDEBAR} [data-space-row="${seeded.here}"] [data-chat-row="${seeded.ids[0]}"]`), "the project grouping again", 5000);
  });
});

describe("the session strip", () => {
  const tab = (id) => `[data-session-strip] [data-session-tab="${id}"]`;
  // The strip scrolls sideways; a tab is brought into view as a user would with the wheel.
  const inView = (id) => browser.execute((q) => document.querySelector(q)?.scrollIntoView({ inline: "nearest", block: "nearest" }), tab(id));

  test("a double-click renames a tab inline; Enter commits", async () => {
    const [a] = seeded.ids;
    await until(async () => (await stripOrder()).includes(a), "the chat in the strip", 5000);
    await inView(a);
    const p = centre(await boxOf(`${tab(a)} .tv-session-title`));
    await browser
      .action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: Math.round(p.x), y: Math.round(p.y), origin: "viewport" })
      .down()
      .up()
      .pause(40)
      .down()
      .up()
      .perform();
    await until(() => exists(`${tab(a)} input[aria-label="Chat title"]`), "the rename field", 5000);
    await browser.execute((q) => document.querySelector(q).select(), `${tab(a)} input`);
    await typeText("Renamed here");
    await browser.keys(["Enter"]);
    await until(
      async () => (await inPage((t, id) => t.chat.store.getState().sessions.find((s) => s.id === id).title, a)) === "Renamed here",
      "the new title",
      5000,
    );
    assert.equal(await textOf(`${tab(a)} .tv-session-title`), "Renamed here");
  });

  test("a 5 px wiggle reorders nothing; a drag past the last tab moves it to the end", async () => {
    const [a, b, c] = seeded.ids;
    const before = (await stripOrder()).filter((x) => [a, b, c].includes(x));
    assert.deepEqual(before, [a, b, c]);
    const from = centre(await boxOf(`${tab(a)} .tv-session-title`));
    await drag(from, { x: from.x + 5, y: from.y }, 1);
    assert.deepEqual(
      (await stripOrder()).filter((x) => [a, b, c].includes(x)),
      [a, b, c],
    );
    const end = await boxOf(tab(c));
    await drag(from, { x: end.left + end.width - 2, y: from.y }, 6);
    await until(async () => (await stripOrder()).filter((x) => [a, b, c].includes(x)).join() === [b, c, a].join(), "the reordered strip", 5000);
    assert.deepEqual(
      (await openIds()).filter((x) => [a, b, c].includes(x)),
      [b, c, a],
    );
  });

  test("the close button closes a tab; the chat stays listed in the sidebar", async () => {
    const [, b] = seeded.ids;
    await inView(b);
    await clickOn(`${tab(b)} .tv-session-close`);
    await until(async () => !(await stripOrder()).includes(b), "the tab closed by its button", 5000);
    assert.ok(!(await openIds()).includes(b));
    assert.equal(await exists(`[data-chat-row="${b}"]`), true);
  });
});

describe("the side pane's strip", () => {
  test("dragging a tab lands it in the gap under the pointer; the click ending the drag selects nothing", async () => {
    const side = (id) => `[data-side-pane] [data-side-tab="${id}"]`;
    const ids = [];
    // One at a time: the pane takes up the tab that became active.
    for (const view of ["files", "search", "context"]) {
      const id = await inPage((t, v) => t.workbench.tabs.getState().openPanelTab(v), view);
      await until(() => exists(side(id)), `the ${view} tab in the side pane`, 10000);
      ids.push(id);
      // The panel the pane shows is the layout's right view.
      await until(async () => (await layoutStored())?.activeRightView === view, `the ${view} view stored`, 5000);
    }
    const order = () =>
      browser.execute(
        (want) =>
          [...document.querySelectorAll("[data-side-pane] [data-side-tab]")]
            .map((e) => Number(e.getAttribute("data-side-tab")))
            .filter((x) => want.includes(x)),
        ids,
      );
    assert.deepEqual(await order(), ids);
    const activeBefore = await browser.execute(() =>
      document.querySelector("[data-side-pane] [data-side-tab][aria-selected=true]")?.getAttribute("data-side-tab"),
    );
    const from = centre(await boxOf(`${side(ids[0])} button`));
    const target = await boxOf(side(ids[1]));
    // Past the middle of the second tab: the gap before the third, so [b, a, c].
    await drag(from, { x: target.left + target.width * 0.75, y: from.y }, 6);
    await until(async () => (await order()).join() === [ids[1], ids[0], ids[2]].join(), "the side strip reordered", 5000);
    assert.equal(
      await browser.execute(() => document.querySelector("[data-side-pane] [data-side-tab][aria-selected=true]")?.getAttribute("data-side-tab")),
      activeBefore,
    );
    assert.match(
      (await browser.execute((q) => document.querySelector(q)?.getAttribute("aria-label"), `${side(ids[2])} button[aria-label^="Close"]`)) ?? "",
      /^Close /,
    );
  });

  test("an overflowing strip: a press anywhere on a shown tab selects it; a sideways swipe scrolls it; a tab held at the hidden end scrolls there and lands last", async () => {
    const STRIP = "[data-side-pane] .tv-side-strip-tabs";
    for (const view of ["processes", "artifacts", "database", "source-control"]) {
      const id = await inPage((t, v) => t.workbench.tabs.getState().openPanelTab(v), view);
      await until(() => exists(`[data-side-pane] [data-side-tab="${id}"]`), `the ${view} tab in the side pane`, 10000);
    }
    const scroll = () => browser.execute((q) => { const s = document.querySelector(q); return { left: s.scrollLeft, max: s.scrollWidth - s.clientWidth }; }, STRIP);
    assert.ok((await scroll()).max > 100, "the strip overflows");
    const order = () => browser.execute(() => [...document.querySelectorAll("[data-side-pane] [data-side-tab]")].map((e) => e.getAttribute("data-side-tab")));
    const selected = () => browser.execute(() => document.querySelector("[data-side-pane] [data-side-tab][aria-selected=true]")?.getAttribute("data-side-tab"));
    // The tabs wholly shown at the moment, with their boxes.
    const shownTabs = async () => {
      const strip = await boxOf(STRIP);
      const out = [];
      for (const id of await order()) {
        const b = await boxOf(`[data-side-pane] [data-side-tab="${id}"]`);
        if (b.left >= strip.left - 1 && b.left + b.width <= strip.left + strip.width + 1) out.push({ id, b });
      }
      return out;
    };
    const swipe = async (deltaX) => {
      const c = centre(await boxOf(STRIP));
      await browser.action("wheel").scroll({ x: Math.round(c.x), y: Math.round(c.y), deltaX, deltaY: 0, duration: 100 }).perform();
    };

    // Pressed in its lower part, where the engine's scroll bar once took the press, a tab is chosen.
    await swipe(-3000);
    await until(async () => (await scroll()).left === 0, "the strip back at its start", 5000);
    for (const { id } of await shownTabs()) {
      if ((await selected()) === id) continue;
      const still = (await shownTabs()).find((t) => t.id === id);
      if (!still) continue;
      await pointer(still.b.left + still.b.width / 2, still.b.top + still.b.height * 0.7, 1);
      await until(async () => (await selected()) === id, `tab ${id} chosen by a press on it`, 5000);
    }
    // A touch pad's sideways swipe scrolls the strip.
    await swipe(-3000);
    await until(async () => (await scroll()).left === 0, "the strip back at its start", 5000);
    await swipe(80);
    await until(async () => (await scroll()).left > 0, "the strip scrolled by the swipe", 5000);
    await swipe(-3000);
    await until(async () => (await scroll()).left === 0, "the strip back at its start", 5000);

    // The first tab, dragged to the strip's right edge and held there, scrolls the strip to its
    // end and lands after the last tab.
    const first = (await order())[0];
    const from = centre(await boxOf(`[data-side-pane] [data-side-tab="${first}"] button`));
    const strip = await boxOf(STRIP);
    const edge = { x: Math.round(strip.left + strip.width - 6), y: Math.round(from.y) };
    await browser
      .action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: Math.round(from.x), y: Math.round(from.y), origin: "viewport" })
      .down({ button: 0 })
      .move({ x: Math.round(from.x) + 20, y: edge.y, origin: "viewport", duration: 80 })
      .move({ x: edge.x, y: edge.y, origin: "viewport", duration: 200 })
      .pause(2500)
      .up({ button: 0 })
      .perform();
    await until(async () => (await order()).at(-1) === first, "the dragged tab last", 5000);
    const end = await scroll();
    assert.ok(end.left >= end.max - 2, `the strip scrolled to its end (${end.left} of ${end.max})`);
  });
});

describe("a terminal tab's agent state", () => {
  test("a terminal whose coding agent reports working shows the agent's mark, then the attention icon when it asks", async () => {
    const term = await inPage((t) => t.workbench.tabs.getState().newTab());
    const tabIcon = `[data-side-pane] [data-side-tab="${term}"] button [data-agent-state]`;
    await until(() => exists(`[data-side-pane] [data-side-tab="${term}"]`), "the terminal in the side pane", 10000);
    const leaf = await inPage((t, id) => t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId, term);
    const buffer = () => inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 50), leaf);
    await until(async () => /[$#]/.test((await buffer()) ?? ""), "the shell's prompt", 20000);
    assert.equal(await exists(tabIcon), false);
    const state = () => browser.execute((q) => {
      const el = document.querySelector(q);
      return el ? `${el.getAttribute("data-agent-state")}:${el.getAttribute("data-agent-mark") ?? ""}` : null;
    }, tabIcon);
    // The agent hooks' notify form, printed as an agent would while it runs: the command's end
    // is the agent's end.
    const notify = (signal) => `printf '\\033]777;notify;Torvanel;codex;${signal}\\007'`;
    await inPage((t, line) => t.chat.store.getState().live.injectIntoActivePty(line), `${notify("working")}; sleep 3; ${notify("attention")}; sleep 60\r`);
    await until(async () => (await state()) === "working:agent-openai", "the agent's mark while it works", 10000);
    await until(async () => (await state()) === "attention:", "the attention icon", 10000);
    await inPage((t) => t.chat.store.getState().live.injectIntoActivePty("\x03"));
  });
});

describe("the Notifications page", () => {
  test("the bell's Notification settings opens it; its switch turns the alerts off and the dependent rows with them", async () => {
    await clickOn('[data-slot="notifications"]');
    await clickOn('[aria-label="Notification settings"]');
    await until(() => exists('[data-settings-tab] [data-settings-row="notifications-enabled"]'), "the Notifications page", 10000);
    assert.equal(await textOf('[data-settings-tab] [aria-current="page"]'), "Notifications");
    await clickOn('[data-settings-row="notifications-enabled"] [role="switch"]');
    await until(
      () => browser.execute(() => document.querySelector('[data-settings-row="notifications-finish"]')?.getAttribute("aria-disabled") === "true"),
      "the finish row disabled",
      5000,
    );
    assert.equal(
      await browser.execute(() => document.querySelector('[data-settings-row="notifications-enabled"] [role="switch"]').getAttribute("aria-checked")),
      "false",
    );
    await clickOn("[data-settings-tab] .tv-settings-back");
  });
});

describe("the sidebar's width and folding", () => {
  const width = () => browser.execute(() => Number(document.querySelector(".tv-surface-sidebar")?.getAttribute("data-sidebar-width")));
  const stored = (k) => browser.execute((key) => localStorage.getItem(key), k);

  test("dragging its edge resizes it within 220..480; the width and the folded state outlast a reload", async () => {
    await until(() => exists(SIDEBAR), "the sidebar", 5000);
    const start = await width();
    assert.equal(start, 248);
    const edge = centre(await boxOf(".tv-sidebar-edge"));
    await drag(edge, { x: edge.x + 100, y: edge.y }, 6);
    await until(async () => Math.abs((await width()) - 348) <= 1, "the wider sidebar", 5000);
    const dragged = await width();
    // The column draws at that width (in the page's own units, inside its zoom).
    assert.equal(Math.round(await browser.execute((q) => document.querySelector(q).getBoundingClientRect().width, SIDEBAR)), dragged);
    await until(async () => (await stored("torvanel.sidebar.width")) === String(dragged), "the width written", 5000);
    // Past the largest width the column stops at it.
    const far = centre(await boxOf(".tv-sidebar-edge"));
    await drag(far, { x: far.x + 400, y: far.y }, 6);
    await until(async () => (await width()) === 480, "the widest sidebar", 5000);
    await until(async () => (await stored("torvanel.sidebar.width")) === "480", "the clamped width written", 5000);
    await clickOn(LOGO);
    await until(async () => !(await exists(SIDEBAR)), "the sidebar folded", 5000);
    assert.equal((await layoutStored()).isLeftSidebarOpen, false);

    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the handle after the reload", 30000);
    await until(() => inPage((t) => t.chat.store.getState().sessionsHydrated), "the chats after the reload", 20000);
    assert.equal(await exists(SIDEBAR), false);
    await clickOn(LOGO);
    await until(() => exists(SIDEBAR), "the sidebar unfolded after the reload", 10000);
    assert.equal(await width(), 480);
    assert.equal((await layoutStored()).isLeftSidebarOpen, true);
  });

  test("an older layout value with source control shown comes back as that view with the sidebar open", async () => {
    await clickOn(LOGO);
    await until(async () => !(await exists(SIDEBAR)), "the sidebar folded", 5000);
    assert.equal((await layoutStored()).isLeftSidebarOpen, false);
    await browser.execute(() => {
      localStorage.removeItem("torvanel.agentic.layout.v2");
      localStorage.setItem("torvanel.agentic.layout", JSON.stringify({ isLeftSidebarOpen: false, showSourceControl: true, activeRightView: "memory" }));
    });
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the handle after the reload", 30000);
    await until(() => inPage((t) => t.chat.store.getState().sessionsHydrated), "the chats after the reload", 20000);
    await until(() => exists(SIDEBAR), "the sidebar open after the reload", 10000);
    // The surface's first render does not clear the migrated view.
    assert.deepEqual(await layoutStored(), { isLeftSidebarOpen: true, activeRightView: "source-control" });
  });
});
