// What the user sees is what takes the press: with a Blocks terminal, an editor, a preview in its
// Tablet view, an open menu and the settings page in turn, every visible control's centre must
// hit that control and not something drawn over it (a tab's block bars over the settings page, a
// menu under the page). And what the page paints comes from the theme: a switch between two
// built-in themes repaints every view.
import assert from "node:assert/strict";
import { execSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openSettingsWindowAt, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, site;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);

// Every control the user can see (not hidden, not inert, not clipped away by a scrolling
// ancestor, inside the window) whose centre the page answers with something outside it.
const coveredControls = () =>
  browser.execute(() => {
    const CONTROLS = "button,[role=tab],[role=menuitem],[role=option],input:not([type=hidden]),select,textarea,a[href]";
    const zoomOf = (el) => {
      let z = 1;
      for (let n = el.parentElement; n; n = n.parentElement) z *= Number(getComputedStyle(n).zoom) || 1;
      return z;
    };
    const box = (el) => {
      const r = el.getBoundingClientRect();
      const z = zoomOf(el);
      return { left: r.left * z, top: r.top * z, right: r.right * z, bottom: r.bottom * z };
    };
    const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.className || el.tagName).toString().trim().slice(0, 40);
    const bad = [];
    for (const el of document.querySelectorAll(CONTROLS)) {
      if (el.closest("[inert],[aria-hidden=true]")) continue;
      const style = getComputedStyle(el);
      if (style.visibility !== "visible" || style.display === "none" || Number(style.opacity) === 0 || style.pointerEvents === "none") continue;
      let b = box(el);
      if (b.right - b.left < 2 || b.bottom - b.top < 2) continue;
      // Clipped by the ancestors that scroll or hide their overflow.
      for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
        const s = getComputedStyle(n);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const c = box(n);
        b = { left: Math.max(b.left, c.left), top: Math.max(b.top, c.top), right: Math.min(b.right, c.right), bottom: Math.min(b.bottom, c.bottom) };
      }
      b = { left: Math.max(b.left, 0), top: Math.max(b.top, 0), right: Math.min(b.right, innerWidth), bottom: Math.min(b.bottom, innerHeight) };
      if (b.right - b.left < 2 || b.bottom - b.top < 2) continue;
      const x = (b.left + b.right) / 2;
      const y = (b.top + b.bottom) / 2;
      const hit = document.elementFromPoint(x, y);
      if (!hit || el.contains(hit)) continue;
      // A passing notice may lie over anything for its few seconds.
      if (hit.closest("[data-sonner-toaster]")) continue;
      // An open menu or popover lies over the page by design; its own items are walked too.
      const layer = hit.closest(".tv-layer,[role=dialog],[role=alertdialog]");
      if (layer && !layer.contains(el)) continue;
      // A control drawn inside another one (a tab's close button) answers for it.
      if (hit.closest(CONTROLS)?.contains(el)) continue;
      const path = (n) => [n, n.parentElement, n.parentElement?.parentElement].filter(Boolean).map((e) => e.className || e.tagName).join(" < ");
      bad.push(`${name(el)} (${path(el)}) under ${path(hit)}`);
    }
    return bad;
  });

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  for (const name of ["alpha.txt", "alpine.txt", "albert.md"]) writeFileSync(join(project, name), "a\n");
  writeFileSync(join(project, "main.ts"), "export const answer = 42;\n");
  execSync("git init -q && git add -A && git -c user.email=t@t -c user.name=t commit -qm init", { cwd: project });
  writeFileSync(join(project, "main.ts"), "export const answer = 43;\n");
  // A site that is not the project's dev server, so the preview shows it in the back end's web view.
  site = createServer((_, res) => res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>site</title><p>site"));
  await new Promise((resolve) => site.listen(0, "127.0.0.2", resolve));
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle");
  await inPage((t) => t.hydrated());
});

after(async () => {
  site?.close();
  await closeAll({ browser, driver, xvfb, home });
});

// Opens Settings over whatever is shown, walks it, and goes back.
async function walkUnderSettings(what) {
  await browser.keys(["Control", ","]);
  await browser.keys(["Control"]);
  await until(() => exists("[data-settings-window]"), "the settings page", 10000);
  assert.deepEqual(await coveredControls(), [], `with the settings page over ${what}`);
  await realInput(() => browser).clickOn(".tv-settings-back");
  await until(async () => !(await exists("[data-settings-window]")), "back to the workspace", 10000);
}

// The colours every visible element paints (text, fill, edge), keyed by its place in the page.
const paints = () =>
  browser.execute(() => {
    const out = {};
    const seen = (c) => c && c !== "transparent" && !/^rgba\(\d+, \d+, \d+, 0\)$/.test(c);
    let i = 0;
    for (const el of document.querySelectorAll("body *")) {
      i++;
      // A theme's own swatches show that theme whatever is chosen; drawings are not sheets.
      if (el.closest("[inert],svg,canvas,.xterm,.tv-settings-theme-dot")) continue;
      const r = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      if (r.width < 2 || r.height < 2 || s.visibility !== "visible") continue;
      const p = {};
      if ([...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) p.text = s.color;
      if (seen(s.backgroundColor)) p.fill = s.backgroundColor;
      if (parseFloat(s.borderTopWidth) > 0 && seen(s.borderTopColor)) p.edge = s.borderTopColor;
      if (Object.keys(p).length) out[`${i} ${el.tagName.toLowerCase()}.${String(el.className).split(" ")[0]}`] = p;
    }
    return out;
  });

// The elements whose every colour stayed the same across a switch between two built-in themes.
// Each of `shown` must be on the page under both themes, so a menu or notice that closed
// meanwhile fails the walk rather than passing it unseen.
async function unrepainted(shown = []) {
  const paintedBy = async (theme) => {
    await inPage((t, id) => t.setPreference("themeId", id), theme);
    await until(async () => (await browser.execute(() => getComputedStyle(document.body).backgroundColor)) !== before, `the ${theme} theme`, 5000).catch(() => {});
    before = await browser.execute(() => getComputedStyle(document.body).backgroundColor);
    const painted = await paints();
    for (const sel of shown) assert.ok(await exists(sel), `${sel} still shown under ${theme}`);
    return painted;
  };
  let before = await browser.execute(() => getComputedStyle(document.body).backgroundColor);
  const a = await paintedBy("kanagawa");
  const b = await paintedBy("torvanel");
  return Object.keys(a)
    .filter((k) => b[k] && Object.keys(a[k]).every((p) => a[k][p] === b[k][p]))
    .map((k) => `${k} ${JSON.stringify(a[k])}`);
}

describe("layers", () => {
  test("a Blocks terminal's bars stay in their tab: nothing of it is over the settings page", async () => {
    const input = await browser.$(".terminal-pane.blocks [data-shell-input]");
    await until(
      async () => {
        await browser.keys(["Control", "Shift", "t", "Shift", "Control"]);
        return input.waitForExist({ timeout: 2000 }).then(
          () => true,
          () => false,
        );
      },
      "a Blocks terminal",
      30000,
    );
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the shell input focused", 20000);
    await browser.keys([..."echo hel-blocks"]);
    await browser.keys(["Enter"]);
    await until(() => exists("[data-block-exit='0']"), "the block", 20000);
    assert.deepEqual(await coveredControls(), [], "with the Blocks terminal shown");

    await browser.keys(["Control", ","]);
    await browser.keys(["Control"]);
    await until(() => exists("[data-settings-window]"), "the settings page", 10000);
    assert.deepEqual(await coveredControls(), [], "with the settings page shown");
    // The terminal under the page is out of reach: no block button takes a press or the focus.
    assert.equal(await browser.execute(() => [...document.querySelectorAll(".bt-overlay button")].every((b) => !!b.closest("[inert]"))), true);
    await realInput(() => browser).clickOn(".tv-settings-back");
    await until(async () => !(await exists("[data-settings-window]")), "back to the workspace", 10000);
  });

  test("the shell input's completion list sits next to the typed line, not over it or away from it", async () => {
    await browser.keys([..."cat al"]);
    await browser.keys(["Tab"]);
    await until(() => exists(".cm-tooltip-autocomplete"), "the completion list", 10000);
    const { boxOf } = realInput(() => browser);
    const list = await boxOf(".cm-tooltip-autocomplete");
    const line = await boxOf(".terminal-pane.blocks [data-shell-input] .cm-line");
    const gap = list.top >= line.top ? list.top - (line.top + line.height) : line.top - (list.top + list.height);
    assert.ok(gap >= -2 && gap <= 6, `the list ${JSON.stringify(list)} beside the line ${JSON.stringify(line)} (gap ${gap})`);
    assert.deepEqual(await coveredControls(), [], "with the completion list open");
    await browser.keys(["Escape"]);
    await until(async () => !(await exists(".cm-tooltip-autocomplete")), "the list closed", 5000);
    await browser.keys(["Control", "c"]);
    await browser.keys(["Control"]);
  });

  test("with an editor, and with a preview in its Tablet view, every control takes its press, the settings page over them too", async () => {
    await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, true), join(project, "main.ts"));
    await until(() => exists(".tv-editor .cm-content"), "the editor", 15000);
    assert.deepEqual(await coveredControls(), [], "with the editor shown");
    await walkUnderSettings("the editor");

    const { clickOn } = realInput(() => browser);
    if (await exists('[data-surface-buttons] [aria-label="Open side pane"]')) await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
    else await clickOn('[data-side-pane] [aria-label="New tab in the side pane"]');
    await until(() => exists("[data-side-pane] [data-host-tab][data-shown] [data-panel-action=browser]"), "Browser in the picker", 10000);
    await clickOn("[data-side-pane] [data-host-tab][data-shown] [data-panel-action=browser]");
    await until(() => exists("[data-side-pane] [data-preview-address]"), "the preview", 10000);
    await clickOn("[data-preview-address]");
    await browser.execute(() => document.querySelector("[data-preview-address]").select());
    await browser.keys(["Backspace", ...`http://127.0.0.2:${site.address().port}/`, "Enter"]);
    await until(() => exists("[data-side-pane] [data-preview-native]"), "the native view's place", 15000);
    await clickOn('[data-side-pane] .tv-preview-rail button[title^="Tablet View"]');
    await until(() => exists('[data-side-pane] [data-viewport="tablet"]'), "the Tablet frame", 5000);
    assert.deepEqual(await coveredControls(), [], "with the preview in its Tablet view");
    await walkUnderSettings("the preview");
  });

  test("the explorer's context menu is drawn over the page, inside the window, and Escape closes it", async () => {
    await inPage((t) => t.workbench.tabs.getState().openPanelTab("files"));
    const row = `[data-explorer-row="${join(project, "main.ts")}"]`;
    await until(() => exists(row), "the explorer's row", 15000);
    const { boxOf, clickOn } = realInput(() => browser);
    await clickOn(row, 2);
    await until(() => exists("[data-explorer-menu]"), "the explorer's menu", 5000);
    const menu = await boxOf("[data-explorer-menu]");
    const size = await browser.execute(() => [innerWidth, innerHeight]);
    assert.ok(menu.left >= 0 && menu.top >= 0 && menu.left + menu.width <= size[0] + 0.5 && menu.top + menu.height <= size[1] + 0.5, "inside the window");
    assert.equal(await browser.execute((q) => document.querySelector(q).hasAttribute("title"), row), false, "no path tooltip over the menu");
    assert.deepEqual(await coveredControls(), [], "with the explorer's menu open");
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-explorer-menu]")), "the menu closed", 5000);
  });

  test("a switch between two built-in themes repaints every view", async () => {
    assert.deepEqual(await unrepainted(), [], "the workspace with the explorer, the preview and the terminal");
    await inPage((t) => t.workbench.tabs.getState().openPanelTab("source-control"));
    await until(() => exists("[data-graph-commit]"), "source control's graph", 15000);
    assert.deepEqual(await unrepainted(), [], "source control's graph");
    await realInput(() => browser).clickOn("[data-scm-changes-tab]");
    await until(() => exists("[data-scm-file]"), "source control's changed file", 15000);
    assert.deepEqual(await unrepainted(), [], "source control's changes");
    await inPage((t) => t.workbench.tabs.getState().openPanelTab("database"));
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(await unrepainted(), [], "the database panel");

    // A chat with the chats sidebar open.
    await inPage(async (t) => {
      const s = () => t.chat.store.getState();
      const id = s().newSession(t.workbench.spaces.getState().activeId);
      s().switchSession(id);
      return id;
    });
    const { clickOn } = realInput(() => browser);
    await clickOn("button.titlebar-logo");
    await until(() => exists("[data-chats-sidebar]"), "the chats sidebar", 10000);
    assert.deepEqual(await unrepainted(), [], "the chats sidebar and the chat");
    await clickOn("button.titlebar-logo");
    await until(async () => !(await exists("[data-chats-sidebar]")), "the chats sidebar folded", 10000);
    // The sidebar folds with a short animation; the walks after this one need the page at rest.
    await new Promise((resolve) => setTimeout(resolve, 800));

    for (const page of ["appearance", "mcp", "bots"]) {
      await openSettingsWindowAt(browser, page);
      assert.deepEqual(await unrepainted(), [], `the ${page} settings`);
    }
    await openSettingsWindowAt(browser, "general");
    await realInput(() => browser).clickOn(".tv-settings-back");
    await until(async () => !(await exists("[data-settings-window]")), "back to the workspace", 10000);
    // The walks after this one start from the Blocks terminal alone in the side pane.
    await inPage((t) => {
      const m = t.workbench.tabs.getState();
      for (const tab of m.tabs) if (["editor", "panel", "preview"].includes(tab.kind)) m.closeTab(tab.id);
    });
  });

  test("the composer's command, mention and model menus and the notices take a theme switch", async () => {
    const { clickOn, typeText, pointer, boxOf, centre } = realInput(() => browser);
    const id = await inPage(async (t) => {
      await t.chat.store.getState().hydrateSessions();
      const s = t.chat.store.getState();
      const made = s.newSession(t.workbench.spaces.getState().activeId);
      s.switchSession(made);
      return made;
    });
    const input = `[data-chat-column="${id}"] [data-composer-input]`;
    await until(() => exists(input), "the composer", 15000);
    // Typed as the keys a user presses: "@" is Shift with 2. After this suite's earlier cases the
    // driver's own "@" arrives in the composer as "2".
    const typeInto = async (text, keys = null) => {
      await clickOn(input);
      await browser.keys(["Control", "a"]);
      await browser.keys(["Control"]);
      await browser.keys(["Backspace"]);
      if (keys) await browser.keys(keys);
      else await typeText(text);
    };
    for (const [typed, menu, keys] of [
      ["/", '[data-mentions="/"] [role=option]'],
      ["@", '[data-mentions="@"]', ["Shift", "2", "Shift"]],
    ]) {
      await typeInto(typed, keys);
      await until(() => exists(menu), `the menu "${typed}" opens`, 10000).catch(async (e) => {
        const seen = await browser.execute((q) => [document.querySelector(q)?.value, document.activeElement?.outerHTML.slice(0, 80), document.querySelector("[data-mentions]")?.outerHTML.slice(0, 200)], input);
        throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
      });
      assert.deepEqual(await unrepainted([menu]), [], `the composer's "${typed}" menu`);
      await browser.keys(["Escape"]);
      await until(async () => !(await exists("[data-mentions]")), `the menu "${typed}" closed`, 5000);
    }
    await clickOn(`[data-chat-column="${id}"] [data-model-trigger]`);
    await until(() => exists("[data-model-picker]"), "the model picker", 10000);
    assert.deepEqual(await unrepainted(["[data-model-picker]"]), [], "the model picker");
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-model-picker]")), "the model picker closed", 5000);

    // A command's answer comes as a notice; the pointer rests on it so it stays for the walk.
    await typeInto("/background");
    await until(() => exists('[data-mentions="/"] [role=option]'), "/background offered", 10000);
    await browser.keys(["Enter"]);
    await until(() => exists("[data-sonner-toast]"), "the notice", 10000);
    // The notice slides in; the pointer goes to it once it has come to rest.
    let last = null;
    const rest = await until(async () => {
      const c = centre(await boxOf("[data-sonner-toast]"));
      const still = last && Math.abs(last.x - c.x) < 0.5 && Math.abs(last.y - c.y) < 0.5;
      last = c;
      return still && c;
    }, "the notice at rest", 5000);
    await pointer(rest.x, rest.y, 0);
    assert.deepEqual(await unrepainted(["[data-sonner-toast]"]), [], "a notice");
    await pointer(20, 300, 0);
  });

  test("a chat tab's context menu is drawn over the page, inside the window, and Escape closes it", async () => {
    const { boxOf, clickOn } = realInput(() => browser);
    await inPage(async (t) => {
      const s = () => t.chat.store.getState();
      const id = s().newSession(t.workbench.spaces.getState().activeId);
      s().renameSession(id, "Menu chat");
      s().switchSession(id);
    });
    await until(() => exists("[data-session-tab]"), "a chat tab", 15000);
    await clickOn("[data-session-tab]", 2);
    await until(() => exists(".tv-session-menu"), "the menu", 5000);
    const menu = await boxOf(".tv-session-menu");
    const size = await browser.execute(() => [innerWidth, innerHeight]);
    assert.ok(menu.left >= 0 && menu.top >= 0 && menu.left + menu.width <= size[0] && menu.top + menu.height <= size[1], "inside the window");
    assert.deepEqual(await coveredControls(), [], "with the menu open");
    await browser.keys(["Escape"]);
    await until(async () => !(await exists(".tv-session-menu")), "the menu closed", 5000);
  });

  test("the page's monospace stack draws box drawing, blocks, arrows and marks, not missing-glyph boxes", async () => {
    const missing = await browser.executeAsync((done) => {
      void document.fonts.ready.then(() => {
        const font = getComputedStyle(document.documentElement).getPropertyValue("--font-mono").trim();
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 32;
        const g = canvas.getContext("2d", { willReadFrequently: true });
        const draw = (ch) => {
          g.clearRect(0, 0, 32, 32);
          g.font = `20px ${font}`;
          g.fillStyle = "#000";
          g.fillText(ch, 4, 24);
          return Array.from(g.getImageData(0, 0, 32, 32).data).join();
        };
        // What a code point no font has is drawn as; and nothing at all.
        const none = [draw("\u0378"), draw(" ")];
        done([font ? "" : "no --font-mono", ...[..."─│┌┐└┘├┤┬┴┼═║╔╗╚╝█▀▄░▒▓←↑→↓✓✗•…"].filter((ch) => none.includes(draw(ch)))].filter(Boolean));
      });
    });
    assert.deepEqual(missing, []);
  });
});
