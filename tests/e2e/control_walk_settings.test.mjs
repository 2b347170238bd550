// Every enabled control of every settings page, pressed one at a time with the real pointer on a
// freshly drawn page. Each press must change what the page shows (a form, menu, list or value
// changes, a dialog or toast opens, the focus moves) or open a system dialog, and raise no uncaught
// error; a control that changes nothing fails the walk. What a press keeps (a preference, the
// plugin list, a consent, a bot's switch) is put back and a sign-in it started is cancelled before
// the next press. The controls left out are listed below with the reason.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { closeAll, pageValue, realInput, until } from "./harness.mjs";
import { controlWalk, openChatOnProject } from "./walk.mjs";

let xvfb, driver, browser, home, chat;
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);

// Controls not pressed, by page id and label, and why.
const LEFT_OUT = {
  // A page opens on its first tab: pressing the current choice keeps it.
  account: { "Browser Login": "the tab shown when the page opens" },
  // Memory's empty state offers to scan for notes of either scope: it opens on "Ask Torvanel".
  bots: { "All 0": "the tab shown when the page opens", "Ask Torvanel": "the scope shown when the page opens" },
  plugins: { "Installed 4": "the tab shown when the page opens" },
  // The voice suite downloads against a loopback model hub; here it would fetch from the network.
  voice: { Download: "fetches a speech model from the network" },
};
// Lists that repeat one control on every row (a shortcut's "Change shortcut for …" and "Clear
// shortcut", a speech model's "Select"): the first two rows are pressed, the other
// rows' copies are the same control with another row's data.
const ROWS = { kind: (label) => label.replace(/ for .*$/, " for …").replace(/^Delete .*$/, "Delete …"), most: 2 };
// Pages that may rightly show no enabled control: Storage & Cache's only button clears the
// snapshot cache, which the walk's fresh home does not have.
const MAY_BE_EMPTY = new Set(["storage"]);

const { clickOn } = realInput(() => browser);
const { controlsOf, trapErrors, walk } = controlWalk({ browser: () => browser, display: () => xvfb.display, leftOut: LEFT_OUT });

const NAV = "[data-settings-tab] nav[aria-label='Settings pages']";
const section = (id) => `[data-settings-tab] main[data-settings-section="${id}"]`;
// Draws the page anew, so an opened form or confirmation is gone: the settings step to another
// page and, once it shows, back.
const drawPage = (id) =>
  call(async (t, p, other) => {
    const shows = (q) =>
      new Promise((resolve, reject) => {
        const start = Date.now();
        const tick = () => (document.querySelector(q) ? resolve() : Date.now() - start > 10000 ? reject(`${q} not shown`) : setTimeout(tick, 20));
        tick();
      });
    t.workbench.tabs.getState().openSettingsTab(other);
    await shows(`main[data-settings-section="${other}"]`);
    t.workbench.tabs.getState().openSettingsTab(p);
    await shows(`main[data-settings-section="${p}"]`);
  }, id, id === "about" ? "general" : "about");
// What a page shows that a press could leave behind: its text, its controls' states and values,
// and what lies open over it. Hover states and tooltips are left out.
const drawn = (id) =>
  browser.execute((q) => {
    const root = document.querySelector(q);
    if (!root) return "";
    const states = [...root.querySelectorAll("button, input, textarea, select, [role]")].map(
      (el) => `${el.tagName}|${el.getAttribute("aria-label") ?? ""}|${el.getAttribute("aria-pressed") ?? ""}|${el.getAttribute("aria-checked") ?? ""}|${el.getAttribute("aria-expanded") ?? ""}|${el.className}|${el.disabled ?? ""}|${el.value ?? ""}`,
    );
    const over = document.querySelectorAll("[role=dialog], [role=alertdialog], [role=menu], [role=listbox], [data-slot=select-content]").length;
    return `${over}\n${root.textContent}\n${states.join("\n")}`;
  }, section(id));

// The preferences the walk began with; every change a press made is put back from them.
let original;
let heard = 0;
async function putBack() {
  const restored = await call(async (t, from, keep) => {
    const keys = [...new Set(t.settingsChanges.slice(from).map((c) => c.key))].filter((k) => k in keep && JSON.stringify(t.preferences()[k]) !== JSON.stringify(keep[k]));
    for (const k of keys) await t.setPreference(k, keep[k]);
    return { keys, heard: t.settingsChanges.length };
  }, heard, original);
  heard = restored.heard;
  return restored.keys.length > 0;
}

// What the pages keep outside the preferences: the page's local store (plugins, consents) and
// the bots' switches. Answers whether the local store was put back, which the page reads only
// when it is drawn; the bots' store redraws the page itself.
let kept;
const keptNow = () => call((t) => ({ local: { ...localStorage }, bots: t.bots.getState().bots.map((b) => [b.id, b.enabled]) }));
async function putBackKept() {
  const local = await call((t, keep) => {
    const keys = new Set([...Object.keys(localStorage), ...Object.keys(keep.local)]);
    const changed = [...keys].filter((k) => localStorage.getItem(k) !== (keep.local[k] ?? null));
    for (const k of changed) k in keep.local ? localStorage.setItem(k, keep.local[k]) : localStorage.removeItem(k);
    const bots = t.bots.getState();
    for (const [id, enabled] of keep.bots) if (bots.bots.find((b) => b.id === id)?.enabled === !enabled) bots.updateBot(id, { enabled });
    return changed;
  }, kept);
  return local.length > 0;
}
// A sign-in a press started waits for the browser: the page's own Cancel ends it.
async function cancelSignIn(id) {
  const cancel = `${section(id)} [data-signin-waiting] button`;
  if (!(await exists(cancel))) return false;
  await clickOn(cancel);
  await until(async () => !(await exists(cancel)), "the sign-in cancelled", 10000);
  return true;
}

before(async () => {
  ({ xvfb, home, driver, browser, chat } = await openChatOnProject({ files: { "src/a.ts": "export const a = 1;\n" }, onboarded: false }));
  await trapErrors();
  original = await call(async (t) => JSON.parse(JSON.stringify(await t.loadSettings())));
  heard = await call((t) => t.settingsChanges.length);
  kept = await keptNow();
});

after(() => closeAll({ browser, driver, xvfb, home }));

test("the settings pages: every control of every page acts", async () => {
  await call((t) => t.workbench.tabs.getState().openSettingsTab("general"));
  await until(() => exists(NAV), "the settings pages", 10000);
  const pages = await browser.execute((q) => [...document.querySelectorAll(`${q} [data-settings-page]`)].map((b) => b.getAttribute("data-settings-page")), NAV);
  assert.ok(pages.length > 10, "the settings pages are listed");
  // Every page is walked before the test fails, so one run names every fault.
  const faults = [];
  const unreached = [];
  for (const id of pages) {
    let fresh = null;
    const open = async () => {
      const reset = (await putBack()) || (await cancelSignIn(id));
      const local = await putBackKept();
      // A page whose press left nothing behind is walked on as it is; one whose preference was
      // put back draws itself again from the store.
      if (!local && fresh !== null && (await until(async () => (await drawn(id)) === fresh, "the page as it was", reset ? 1500 : 1).catch(() => false))) return section(id);
      if (!(await exists(NAV))) await call((t) => t.workbench.tabs.getState().openSettingsTab("general"));
      await drawPage(id);
      // Some pages draw their controls once the back end has answered.
      await until(async () => (await controlsOf(section(id)))?.length > 0, `the ${id} page's controls`, MAY_BE_EMPTY.has(id) ? 1500 : 5000).catch(() => {});
      fresh = await drawn(id);
      return section(id);
    };
    try {
      for (const label of await walk(id, open, { kept: true, none: MAY_BE_EMPTY.has(id), rows: ROWS })) unreached.push(`${id}: "${label}"`);
    } catch (error) {
      faults.push(`${id}: ${error.message}`);
    }
    // The next page begins from what the walk began with, too.
    await putBack();
    await cancelSignIn(id);
    await putBackKept();
  }
  if (unreached.length) console.log(`taken away by an earlier press of its page, not reached: ${unreached.join("; ")}`);
  assert.deepEqual(faults, [], "settings controls that failed the walk");
});
