// The control walk: presses every enabled, shown control of a view one at a time with the real
// pointer, each from a fresh state of the view, and fails on a control that changes nothing or
// raises an uncaught error. A press counts when it changes what the page shows (a MutationObserver
// counts the changes, leaving out tooltips, animated inline styles and the target's own hover
// state), moves the focus elsewhere, or opens a window outside the page.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { openApp, pageValue, realInput, startDriver, startXvfb, systemDialog, tempHome, until, xTool } from "./harness.mjs";

const CONTROLS = "button, [role=tab], [role=menuitem], [role=button], [role=switch], a[href]";

// `browser` and `display` are getters: the suites start the app in `before`. `leftOut` maps a
// view to the labels not pressed there, each with its reason; `dialogs` maps a view to the labels
// that open a system dialog, each with the dialog's title. `outside`, when given, answers what
// lies outside the page as one comparable text (the clipboard, a file a stand-in writes): a press
// that changes it acts too.
export function controlWalk({ browser, display, leftOut = {}, dialogs = {}, outside = null }) {
  const { clickOn } = realInput(browser);

  // The view's enabled, shown controls under `scope`, each with a key made of its label and its
  // place among controls of the same label.
  const controlsOf = (scope) =>
    browser().execute(
      (q, sel) => {
        const root = document.querySelector(q);
        if (!root) return null;
        const seen = new Map();
        const shown = (el) => el.getClientRects().length > 0 && !el.closest("[inert],[aria-hidden=true]") && getComputedStyle(el).visibility !== "hidden";
        return [...root.querySelectorAll(sel)]
          .filter((el) => shown(el) && !el.disabled && el.getAttribute("aria-disabled") !== "true")
          .map((el) => {
            const label = (el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("title") || el.tagName).replace(/\s+/g, " ").slice(0, 60);
            const n = seen.get(label) ?? 0;
            seen.set(label, n + 1);
            return { label, key: `${label}#${n}` };
          });
      },
      scope,
      CONTROLS,
    );

  // Marks the control of `key` under `scope` as the press target; false when it is not there.
  const mark = (scope, key) =>
    browser().execute(
      (q, k, sel) => {
        document.querySelectorAll("[data-walk-target]").forEach((el) => el.removeAttribute("data-walk-target"));
        const root = document.querySelector(q);
        if (!root) return false;
        const seen = new Map();
        const shown = (el) => el.getClientRects().length > 0 && !el.closest("[inert],[aria-hidden=true]") && getComputedStyle(el).visibility !== "hidden";
        for (const el of root.querySelectorAll(sel)) {
          if (!shown(el) || el.disabled || el.getAttribute("aria-disabled") === "true") continue;
          const label = (el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("title") || el.tagName).replace(/\s+/g, " ").slice(0, 60);
          const n = seen.get(label) ?? 0;
          seen.set(label, n + 1);
          if (`${label}#${n}` === k) {
            el.scrollIntoView({ block: "center" });
            el.setAttribute("data-walk-target", "");
            return true;
          }
        }
        return false;
      },
      scope,
      key,
      CONTROLS,
    );

  // Counts what the page changes from now on, leaving out tooltips, animated inline styles and the
  // target's own hover state.
  const watch = () =>
    browser().execute(() => {
      window.__walkObserver?.disconnect();
      const target = document.querySelector("[data-walk-target]");
      const noise = (m) =>
        // Inline styles are how the page animates (a column easing into place), not what a control does.
        (m.type === "attributes" && (m.attributeName === "data-walk-target" || m.attributeName === "style" || (m.target === target && /^(data-state|aria-describedby|data-hover|data-pressed)$/.test(m.attributeName ?? "")))) ||
        !!(m.target instanceof Element ? m.target : m.target.parentElement)?.closest?.("[role=tooltip],[data-slot=tooltip-content]") ||
        [...m.addedNodes].some((n) => n instanceof Element && (n.matches("[role=tooltip]") || !!n.querySelector?.("[role=tooltip]")));
      window.__walkChanges = 0;
      window.__walkObserver = new MutationObserver((list) => (window.__walkChanges += list.filter((m) => !noise(m)).length));
      window.__walkObserver.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__walkFocus = document.activeElement;
    });
  // The press itself moves the focus onto the control: only a focus elsewhere counts.
  const changed = () =>
    browser().execute(() => {
      const now = document.activeElement;
      const target = document.querySelector("[data-walk-target]");
      return window.__walkChanges > 0 || (now !== window.__walkFocus && !(target && target.contains(now)) && now !== document.body);
    });
  // Uncaught errors and rejections of the page, from `trapErrors` on.
  const trapErrors = () =>
    browser().execute(() => {
      window.__walkErrors = [];
      window.addEventListener("error", (e) => window.__walkErrors.push(String(e.message)));
      window.addEventListener("unhandledrejection", (e) => window.__walkErrors.push(String(e.reason)));
    });
  const pageErrors = () => browser().execute(() => window.__walkErrors.splice(0));
  const xWindows = async () => (await xTool(display(), "xdotool", ["search", "--onlyvisible", "--name", "."]).catch(() => "")).trim().split("\n").filter(Boolean).length;

  // Presses every control of a view; `open` brings the view back to its fresh state before each
  // press and returns the scope to walk. Options: `kept`, where a press changes something the
  // view keeps (a cleared key, a started sign-in) and takes another control away: such a control
  // is answered as not reached instead of failing the walk; `none`, where a view may rightly have
  // no enabled control; `rows: { kind, most }`, where a list repeats the same control on each row:
  // `kind(label)` names the control without its row, and only its first `most` rows are pressed.
  // Answers the labels not reached.
  async function walk(view, open, { kept = false, none = false, rows = null } = {}) {
    const scope = await open();
    const controls = await controlsOf(scope);
    if (!none) assert.ok(controls?.length, `${view}: no controls found`);
    const left = leftOut[view] ?? {};
    const opens = dialogs[view] ?? {};
    const dead = [];
    const unreached = [];
    const perKind = new Map();
    for (const { label, key } of controls ?? []) {
      if (left[label]) continue;
      if (rows) {
        const kind = rows.kind(label);
        perKind.set(kind, (perKind.get(kind) ?? 0) + 1);
        if (perKind.get(kind) > rows.most) continue;
      }
      const where = await open();
      const there = await mark(where, key);
      if (!there && kept) {
        unreached.push(label);
        continue;
      }
      assert.ok(there, `${view}: "${label}" is gone after the view was opened again`);
      await watch();
      const press = () => clickOn("[data-walk-target]").catch((error) => assert.fail(`${view}: "${label}": ${error.message}`));
      if (opens[label]) {
        await press();
        await systemDialog(display(), opens[label]);
        continue;
      }
      const windows = await xWindows();
      const was = outside && (await outside());
      await press();
      const acted = async () => (await changed()) || (await xWindows()) !== windows || (outside !== null && (await outside()) !== was);
      const effect = await until(acted, `${view}: "${label}"`, 3000).catch(() => false);
      if (!effect) dead.push(label);
      assert.deepEqual(await pageErrors(), [], `${view}: "${label}" raised an error`);
      for (let i = 0; i < 2; i++) await browser().keys(["Escape"]);
    }
    assert.deepEqual(dead, [], `${view}: controls that changed nothing`);
    return unreached;
  }

  return { controlsOf, mark, watch, changed, trapErrors, pageErrors, xWindows, walk };
}

// The app on a fresh home, started in a project folder holding `files` (path to text), with a
// new chat on that project shown in the chat column. `prepare({ home, project })` runs once the
// files are written and before the app starts, and answers more of the app's environment.
// `onboarded` marks the first-use tour as seen, so its card does not cover the views.
export async function openChatOnProject({ files, prepare = () => ({}), onboarded = true }) {
  const xvfb = await startXvfb();
  const home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project, { recursive: true });
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(project, path)), { recursive: true });
    writeFileSync(join(project, path), text);
  }
  const env = { ...home.env, ...(await prepare({ home, project })) };
  const driver = await startDriver(xvfb.display, env);
  const browser = await openApp(driver, project);
  const chat = await pageValue(
    browser,
    async (t, root, seen) => {
      if (seen) await t.setPreference("onboardingComplete", true);
      const s = t.chat.store.getState();
      const sid = s.newSession();
      s.setSessionWorktree(sid, root, null);
      s.switchSession(sid);
      return sid;
    },
    project,
    onboarded,
  );
  await until(() => browser.execute((q) => !!document.querySelector(q), `[data-chat-column="${chat}"] [data-composer-input]`), "the chat column", 20000);
  return { xvfb, home, project, driver, browser, chat };
}
