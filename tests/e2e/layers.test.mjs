// What the user sees is what takes the press: with a Blocks terminal, an open menu and the
// settings page in turn, every visible control's centre must hit that control and not
// something drawn over it (a tab's block bars over the settings page, a menu under the page).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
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
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle");
  await inPage((t) => t.hydrated());
});

after(() => closeAll({ browser, driver, xvfb, home }));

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
