// The behaviour and appearance pages in the real app, opened with Ctrl+, and the page list:
// letter spacing 0.5 and 1.5 survive a reload and reach xterm.js as 0.5 and 1.5; "Launch at
// login" writes and removes the XDG autostart entry, and rolls back when the host cannot;
// a large picture is scaled to 2160 × 1440, a narrow one is refused, Pixelated draws a
// 1920 × 1080 one 144 × 81; clearing the snapshot cache keeps a workspace under review.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { deflateSync } from "node:zlib";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { boxOf, centre, clickOn, pointer } = realInput(() => browser);
const WINDOW = "[data-settings-window]";
const pref = (key) => call((t, k) => t.preferences()[k], key);

// Marks the first element under `scope` matching `tag` whose text (or label) is `label`, and
// answers a selector for it, scrolled into the middle of its pane.
async function mark(scope, tag, label) {
  const sel = await browser.execute(
    (q, t, text) => {
      document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target"));
      const hit = [...document.querySelectorAll(`${q} ${t}`)].find((b) => b.textContent.trim() === text || b.getAttribute("aria-label") === text);
      if (!hit) return null;
      hit.setAttribute("data-test-target", "");
      hit.scrollIntoView({ block: "center" });
      return "[data-test-target]";
    },
    scope,
    tag,
    label,
  );
  assert.ok(sel, `a "${label}" ${tag} in ${scope}`);
  return sel;
}
const press = async (scope, tag, label) => clickOn(await mark(scope, tag, label));

async function openSettings(page, label) {
  if (!(await exists(WINDOW))) {
    await browser.keys(["Control", ","]);
    await browser.keys(["Control"]);
    await until(() => exists(WINDOW), "the settings window", 10000);
  }
  const item = `${WINDOW} [data-settings-page="${page}"]`;
  await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), item);
  await clickOn(item);
  await until(() => exists(`${WINDOW} [data-settings-section="${page}"]`), `the ${label} page`, 10000);
}

// A single real press at the centre of `sel`. The harness's click presses again when it saw no
// press arrive, which would flip a switch twice, and a select opens on the pointer going down
// and takes the mouse events that follow.
async function pressOnce(sel) {
  const box = await until(() => boxOf(sel), `${sel} shown`, 10000);
  const { x, y } = centre(box);
  await pointer(x, y, 1);
}

// Picks `label` in the select labelled `name`, with the pointer.
async function choose(name, label) {
  const trigger = `${WINDOW} [aria-label="${name}"]`;
  await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), trigger);
  await pressOnce(trigger);
  await until(() => exists('[role="listbox"] [role="option"]'), "the choices", 5000);
  await pressOnce(await mark('[role="listbox"]', '[role="option"]', label));
  await until(async () => !(await exists('[role="listbox"] [role="option"]')), "the choices closed", 5000);
}

async function reload() {
  await browser.refresh();
  await until(() => browser.execute(() => typeof window.__torvanelTest?.chat?.runtime === "object"), "the page again", 30000);
  await call((t) => t.hydrated());
  await until(() => call((t) => t.workbench.tabs.getState().booted), "the spaces restore", 20000);
}

// The letter spacing xterm.js draws a fresh terminal pane with.
async function xtermSpacing(leaf) {
  await call((t, id) => t.terminal.mount(id), leaf);
  return until(() => call((t, id) => t.terminal.viewOption(id, "letterSpacing") ?? null, leaf), "the pane's view", 20000);
}

// A PNG of `width` × `height` with a gradient, made without any image tool.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) raw.set([(x * 255) / width, (y * 255) / height, ((x ^ y) & 0xff) >> 1], row + 1 + x * 3);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// Hands `path` to the Appearance page's file picker as a user's pick would.
async function pickFile(path) {
  const input = await browser.$(`${WINDOW} input[data-testid="background-file"]`);
  // The driver sends a file only to a shown input; the page's own button opens the same one.
  await browser.execute((q) => {
    const el = document.querySelector(q);
    el.hidden = false;
    el.style.display = "block";
    el.scrollIntoView({ block: "center" });
  }, `${WINDOW} input[data-testid="background-file"]`);
  await input.addValue(path);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("behaviour and appearance pages", () => {
  test("letter spacing 0.5 and 1.5 survive a reload and reach xterm.js as 0.5 and 1.5", async () => {
    for (const [label, tenths, points] of [
      ["0.5", 5, 0.5],
      ["1.5", 15, 1.5],
    ]) {
      await openSettings("terminal", "Terminal");
      await choose("Letter spacing", label);
      await until(async () => (await pref("terminalLetterSpacing")) === tenths, `letter spacing ${label} stored`, 5000);
      await reload();
      assert.equal(await pref("terminalLetterSpacing"), tenths);
      assert.equal(await xtermSpacing(`spacing-${tenths}`), points);
      const file = JSON.parse(readFileSync(join(home.home, ".local/share/app.torvanel/torvanel-settings.json"), "utf8"));
      assert.equal(file.terminalLetterSpacing, tenths);
      await openSettings("terminal", "Terminal");
      assert.equal(await browser.execute((q) => document.querySelector(q).textContent, `${WINDOW} [aria-label="Letter spacing"]`), label);
      await call((t, id) => t.terminal.dispose(id), `spacing-${tenths}`);
    }
  });

  test("Launch at login writes and removes the autostart entry, and rolls back when it cannot", async () => {
    const folder = join(home.home, ".config", "autostart");
    const entry = join(folder, "Torvanel.desktop");
    const SWITCH = `${WINDOW} [aria-label="Launch at login"]`;
    await openSettings("general", "General");
    await pressOnce(SWITCH);
    await until(() => existsSync(entry), "the autostart entry", 10000);
    assert.match(readFileSync(entry, "utf8"), /^Exec=/m);
    // The entry is written by the host before the setting's own write lands.
    await until(async () => (await pref("autostart")) === true, "the setting on", 10000);
    await pressOnce(SWITCH);
    await until(() => !existsSync(entry), "the entry removed", 10000);
    await until(async () => (await pref("autostart")) === false, "the setting off", 10000);

    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, "not a folder");
    // The switch turns on, the host fails, and the setting and the switch return to off.
    await browser.execute((q) => {
      const el = document.querySelector(q);
      window.__switchStates = [];
      new MutationObserver(() => window.__switchStates.push(el.getAttribute("aria-checked"))).observe(el, { attributes: true, attributeFilter: ["aria-checked"] });
    }, SWITCH);
    await pressOnce(SWITCH);
    // The settings file's own change notes may replay the two writes; what counts is that the
    // switch went on and ends off, in the window, the page's settings and the file, once the
    // replayed notes are through.
    const settingsFile = join(home.home, ".local/share/app.torvanel/torvanel-settings.json");
    const endedOff = async () => {
      const states = await browser.execute(() => window.__switchStates);
      const file = JSON.parse(readFileSync(settingsFile, "utf8"));
      return states.includes("true") && states.at(-1) === "false" && file.autostart === false && (await pref("autostart")) === false;
    };
    await until(endedOff, "the switch on and back off", 10000);
    await new Promise((r) => setTimeout(r, 1500));
    await until(endedOff, "the switch still off", 10000);
    assert.equal(await browser.execute((q) => document.querySelector(q).getAttribute("aria-checked"), SWITCH), "false");
    assert.equal(await pref("autostart"), false);
    rmSync(folder, { force: true });
  });

  test("a 3000 × 2000 picture is kept at 2160 × 1440, and Pixelated draws 1920 × 1080 as 144 × 81", async () => {
    const big = join(home.home, "big.png");
    writeFileSync(big, png(3000, 2000));
    await openSettings("appearance", "Appearance");
    await pickFile(big);
    await until(async () => ((await pref("customBackgroundImage")) ?? "").startsWith("data:image/"), "the picture stored", 30000);
    const stored = await browser.execute(
      () =>
        new Promise((resolve) => {
          const url = window.__torvanelTest.preferences().customBackgroundImage;
          const img = new Image();
          img.onload = () => resolve({ type: url.slice(5, url.indexOf(";")), width: img.naturalWidth, height: img.naturalHeight });
          img.src = url;
        }),
    );
    assert.equal(`${stored.width}×${stored.height}`, "2160×1440");
    // WebKitGTK may write no WebP; the page then keeps an opaque picture as JPEG.
    assert.ok(["image/webp", "image/jpeg"].includes(stored.type), stored.type);
    console.log(`[e2e] the web view stored the scaled picture as ${stored.type}`);
    assert.equal(await browser.execute(() => document.documentElement.getAttribute("data-has-custom-bg")), "true");

    const hd = join(home.home, "hd.png");
    writeFileSync(hd, png(1920, 1080));
    await pickFile(hd);
    await until(
      () =>
        browser.execute(
          () =>
            new Promise((resolve) => {
              const img = new Image();
              img.onload = () => resolve(img.naturalWidth === 1920);
              img.onerror = () => resolve(false);
              img.src = window.__torvanelTest.preferences().customBackgroundImage ?? "";
            }),
        ),
      "the 1920 × 1080 picture stored",
      30000,
    );
    // A picture narrower than 200 px is refused with its size, and the kept one stays.
    const narrow = join(home.home, "narrow.png");
    writeFileSync(narrow, png(199, 300));
    const before = await pref("customBackgroundImage");
    await pickFile(narrow);
    await until(() => exists(`${WINDOW} [data-settings-row="custom-background"] [role="alert"]`), "the refusal", 10000);
    assert.equal(
      await browser.execute((q) => document.querySelector(q).textContent, `${WINDOW} [data-settings-row="custom-background"] [role="alert"]`),
      "Image is too small (199×300). Minimum size is 200×200px.",
    );
    assert.equal(await pref("customBackgroundImage"), before);

    await press(`${WINDOW} [aria-label="Background filter"]`, "button", "Pixelated");
    const layer = ".custom-bg[data-preset] .custom-bg-image";
    await until(async () => (await browser.execute(() => document.querySelector(".custom-bg")?.dataset.preset)) === "pixelated", "the Pixelated layer", 10000);
    const drawn = await until(
      () =>
        browser.execute((q) => {
          const img = document.querySelector(q);
          return img && img.complete && img.src.startsWith("data:") && img.naturalWidth === 144 ? `${img.naturalWidth}×${img.naturalHeight}` : null;
        }, layer),
      "the small picture",
      10000,
    );
    assert.equal(drawn, "144×81");
    assert.equal(await browser.execute((q) => getComputedStyle(document.querySelector(q)).imageRendering, layer), "pixelated");

    // Dither, and a preset this version does not know, put the Dither filter on the layer.
    await press(`${WINDOW} [aria-label="Background filter"]`, "button", "Dither");
    const filterOf = () => browser.execute((q) => document.querySelector(q)?.style.filter ?? "", ".custom-bg .custom-bg-image");
    await until(async () => (await filterOf()).includes("contrast(1.18)"), "the Dither filter", 10000);
    await press(`${WINDOW} [aria-label="Background filter"]`, "button", "Grain");
    await until(async () => (await filterOf()).includes("saturate(0.95)"), "the Grain filter", 10000);
    await call((t) => t.setPreference("customBackgroundFilter", "no-such-preset"));
    await until(async () => (await filterOf()).includes("contrast(1.18)"), "the unknown preset drawn as Dither", 10000);
    assert.equal(await browser.execute(() => document.querySelector(".custom-bg")?.dataset.preset), "dither");
  });

  test("clearing the snapshot cache keeps the workspace with a pending review and says so", async () => {
    const other = join(project, "other");
    mkdirSync(other, { recursive: true });
    writeFileSync(join(project, "a.txt"), "one\n");
    writeFileSync(join(other, "b.txt"), "two\n");
    await call(async (t, root, sub) => {
      const hash = await t.native.gitSnapshotTrack(root);
      await t.native.gitSnapshotSavePendingReview(root, hash, "review-session");
      await t.native.gitSnapshotTrack(sub);
    }, project, other);
    const PAGE = `${WINDOW} [data-settings-section="storage"]`;
    await openSettings("storage", "Storage");
    const summary = () => browser.execute((q) => document.querySelector(q)?.textContent ?? "", `${PAGE} [data-testid="snapshot-summary"]`);
    await until(async () => / across 2 workspaces · 1 pending review$/.test(await summary()), "the cache figures", 20000);
    await press(PAGE, "button", "Clear snapshot cache");
    await until(() => exists('[role="alertdialog"]'), "the confirmation", 5000);
    await press('[role="alertdialog"]', "button", "Clear snapshots");
    const notice = () => browser.execute((q) => document.querySelector(q)?.textContent ?? "", `${PAGE} [role="status"]`);
    await until(async () => /^Cleared .+ from 1 workspace\. 1 pending review preserved\.$/.test(await notice()), "the cleared message", 20000);
    await until(async () => / across 1 workspace · 1 pending review$/.test(await summary()), "the figures reloaded", 20000);
    const review = await call((t, root) => t.native.gitSnapshotLoadPendingReview(root), project);
    assert.equal(review?.session_id ?? review?.sessionId, "review-session");
  });
});
