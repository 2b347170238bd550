// The shared views in the real page: hostile Markdown as a reply and in a Markdown tab makes
// no element and follows no link, streaming marks, "Run" into a real bash, inline code, the
// table's CSV download through the host, the rendered view's states, a dialog and a switch,
// and the atmosphere canvas's frame cap and its stop while the window is hidden.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, truncateSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const mount = (id, name, props) => inPage((t, i, n, p) => t.views.mount(i, n, p), id, name, props);
const unmount = (id) => inPage((t, i) => t.views.unmount(i), id);
const view = (id) => `[data-test-view="${id}"]`;
// Counted in the page: a query that answers element handles can meet a node a render just replaced.
const count = (sel) => browser.execute((q) => document.querySelectorAll(q).length, sel);
const term = (method, ...args) => inPage((t, m, rest) => t.terminal[m](...rest), method, args);
const screen = (leaf) => term("screen", leaf);

const HOSTILE = [
  "# Reply",
  "",
  "<script>window.__probe = 'script'</script>",
  "",
  "Text <img src=x onerror=\"window.__probe = 'img'\"> and <iframe src=\"https://example.com\"></iframe>.",
  "",
  "[run me](javascript:window.__probe='link') and [data](data:text/html,<script>window.__probe='data'</script>) and [web](https://example.com/)",
  "",
  "```mermaid",
  "flowchart LR",
  "  A[Start] --> B[End]",
  "  click A call window.__probeCall()",
  "  click B \"javascript:window.__probe='mermaid'\"",
  "```",
].join("\n");

// Everything a hostile text could have made, anywhere in the document.
const livePieces = () =>
  browser.execute(() => ({
    probe: window.__probe ?? null,
    iframes: document.querySelectorAll("iframe, object, embed").length,
    // The document's own scripts (the composer's outline runs from the body) are not the views'.
    scripts: [...document.querySelectorAll("script")].filter((s) => !s.closest("head") && !window.__servedScripts.includes(s)).length,
    imgs: [...document.querySelectorAll("[data-test-view] img")].length,
    handlers: document.querySelectorAll("[data-test-view] [onerror], [data-test-view] [onclick], [data-test-view] [href^='javascript'], [data-test-view] a[href]").length,
  }));

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(project, "hostile.md"), HOSTILE);
  writeFileSync(join(project, "binary.md"), Buffer.from([0x23, 0x20, 0x00, 0xff, 0x00, 0x01]));
  writeFileSync(join(project, "huge.md"), "");
  truncateSync(join(project, "huge.md"), 30 * 1024 * 1024);
  mkdirSync(join(project, "src"));
  writeFileSync(join(project, "src", "app.ts"), "export const x = 1;\n");
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.views)) === "object", "the views' test handle", 20000);
  await inPage((t) => t.hydrated());
  await browser.execute(() => {
    window.__servedScripts = [...document.scripts];
  });
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("Markdown views", () => {
  test("hostile Markdown as a reply and in a Markdown tab creates no live element and follows no link", async () => {
    const url = await browser.getUrl();
    const handles = (await browser.getWindowHandles()).length;
    const path = join(project, "hostile.md");
    // One at a time: both are drawn at the same place.
    for (const [id, name, props] of [
      ["reply", "markdown", { text: HOSTILE }],
      ["tab", "markdownStack", { tabs: [{ id: 1, kind: "markdown", spaceId: "default", title: "hostile.md", path }], activeId: 1 }],
    ]) {
      await mount(id, name, props);
      await until(async () => (await browser.$$(`${view(id)} [data-slot=markdown]`)).length === 1, `the ${id}`);
      await until(async () => (await browser.$$(`${view(id)} [data-slot=mermaid][data-state=ready], ${view(id)} [data-slot=mermaid][data-state=error]`)).length === 1, "the diagram", 30000);
      const text = await browser.$(view(id)).getText();
      assert.match(text, /<script>window.__probe = 'script'<\/script>/);
      assert.match(text, /<img src=x onerror=/);
      assert.deepEqual(await livePieces(), { probe: null, iframes: 0, scripts: 0, imgs: 0, handlers: 0 }, id);

      const links = await browser.$$(`${view(id)} a.tv-md-link`);
      assert.equal(links.length, 3);
      // the javascript: and data: links: click, Enter and middle click; the web link: middle click
      for (const link of links.slice(0, 2)) {
        await link.click();
        await browser.keys("Enter");
      }
      for (const link of links) await browser.action("pointer").move({ origin: link }).down({ button: 1 }).up({ button: 1 }).perform();
      // the diagram's nodes with their click directives
      for (const node of await browser.$$(`${view(id)} [data-slot=mermaid] .node`)) await node.click().catch(() => {});
      await sleep(500);
      assert.deepEqual(await livePieces(), { probe: null, iframes: 0, scripts: 0, imgs: 0, handlers: 0 }, id);
      assert.equal(await browser.execute(() => typeof window.__probeCall), "undefined");
      assert.equal(await browser.getUrl(), url);
      assert.equal((await browser.getWindowHandles()).length, handles);
      await unmount(id);
    }
  });

  test("the rendered view's states: binary and too large", async () => {
    await mount("bin", "renderedMarkdown", { path: join(project, "binary.md") });
    await mount("huge", "renderedMarkdown", { path: join(project, "huge.md") });
    await until(async () => (await browser.$(view("bin")).getText()) === "Binary file — cannot render as markdown.", "the binary sentence");
    await until(async () => /^File is 31457280 bytes; limit \d+\.$/.test(await browser.$(view("huge")).getText()), "the size sentence");
    await unmount("bin");
    await unmount("huge");
  });

  test("streaming: only the last block streams and Run waits for it", async () => {
    const text = "```bash\necho one\n```\n\nand\n\n```bash\necho two";
    await mount("stream", "markdown", { text, streaming: true });
    await until(async () => (await count(`${view("stream")} [data-slot=shell-block]`)) === 2, "both blocks");
    const marks = await browser.execute(() =>
      [...document.querySelectorAll('[data-test-view="stream"] [data-slot=shell-block]')].map((b) => [
        b.textContent.includes("streaming…"),
        !!b.querySelector("[aria-label='Run in active terminal']"),
      ]),
    );
    assert.deepEqual(marks, [[false, true], [true, false]]);
    await mount("stream", "markdown", { text: `${text}\n\`\`\`\n`, streaming: false });
    await until(async () => (await count(`${view("stream")} [aria-label='Run in active terminal']`)) === 2, "Run on both blocks once streaming stops");
    assert.equal(await browser.$(view("stream")).getText().then((t) => t.includes("streaming…")), false);
    await unmount("stream");
  });

  test("Run into a real bash: one line and two lines wait at the prompt; without bracketed paste nothing is written", async () => {
    const marker = join(home.home, "ran");
    await term("mount", "run", true);
    await until(async () => /[$#]/.test(await screen("run")), "the bash prompt", 20000);
    await term("submit", "run", "echo shell-$BASH_VERSINFO");
    await until(async () => /^shell-[45]$/m.test(await screen("run")), "bash in the pane");
    await term("type", "run", "\x0c"); // a clear screen, so the checks below see only what Run writes
    await inPage((t) => t.views.routeRunTo("run"));
    const blocks = [`touch ${marker}-one`, `touch ${marker}-two-a\ntouch ${marker}-two-b`];
    await mount("run", "markdown", { text: blocks.map((b) => "```bash\n" + b + "\n```").join("\n\n") });
    await until(async () => (await count(`${view("run")} [aria-label='Run in active terminal']`)) === 2, "Run on both blocks");
    const runs = await browser.$$(`${view("run")} [aria-label='Run in active terminal']`);

    await runs[0].click();
    await until(async () => (await runs[0].getText()).includes("Sent"), "the Sent mark");
    await until(async () => (await screen("run")).includes(`touch ${marker}-one`), "the one-line command at the prompt");
    await term("type", "run", "\x15"); // clear the line editor
    await runs[1].click();
    await until(async () => (await screen("run")).includes(`touch ${marker}-two-b`), "both lines in the line editor");
    await sleep(500);
    assert.equal(existsSync(`${marker}-one`), false);
    assert.equal(existsSync(`${marker}-two-a`), false);
    assert.equal(existsSync(`${marker}-two-b`), false);
    await term("type", "run", "\x03");

    await term("submit", "run", "bind 'set enable-bracketed-paste off'; echo bp-off");
    await until(async () => /^bp-off$/m.test(await screen("run")), "bracketed paste off");
    await sleep(300);
    const before = await screen("run");
    await runs[1].click();
    await until(async () => /bracketed paste is off/.test(await browser.$(view("run")).getText()), "the refusal");
    await sleep(300);
    assert.equal(await screen("run"), before);
    assert.equal(existsSync(`${marker}-two-a`), false);
    await unmount("run");
    await term("dispose", "run");
  });

  test("inline code: a file reference opens the editor tab, others are copy chips", async () => {
    await mount("inline", "markdown", { text: "See `src/app.ts:12`, `http://x` and `a b`." });
    const link = await browser.$(`${view("inline")} [data-slot=file-link]`);
    assert.equal(await link.getText(), "src/app.ts");
    const chips = await browser.$$(`${view("inline")} [data-slot=copy-chip]`);
    const titles = [];
    for (const chip of chips) titles.push([await chip.getText(), await chip.getAttribute("title"), await chip.$("svg").getAttribute("data-icon")]);
    assert.deepEqual(titles, [
      ["http://x", "Click to copy", "copy"],
      ["a b", "Click to copy", "copy"],
    ]);
    await link.click();
    // the space has no root here, so the path opens as written
    await until(
      () => inPage((t) => t.workbench?.tabs.getState().tabs.some((tab) => tab.kind === "editor" && tab.path.endsWith("src/app.ts"))),
      "the editor tab",
    );
    await chips[0].click();
    await until(async () => (await chips[0].getAttribute("title")) === "Copied!", "the copied mark");
    const hasXclip = await run("sh", ["-c", "command -v xclip"]).then(() => true, () => false);
    if (hasXclip) {
      const clip = () => run("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display }, timeout: 3000 }).then((r) => r.stdout, () => "");
      await until(async () => (await clip()) === "http://x", "the chip's text on the X clipboard");
    }
    await unmount("inline");
  });

  test("the table's CSV download lands in the download folder; a second one does not replace the first", async () => {
    await mount("table", "markdown", { text: '| a | b |\n|---|---|\n| say "hi" | 2 |\n' });
    const downloads = join(home.home, "Downloads");
    const table = await browser.$(`${view("table")} [data-slot=markdown-table]`);
    const csv = await browser.$(`${view("table")} [aria-label='Download as CSV']`);
    for (let i = 0; i < 2; i++) {
      await table.moveTo();
      await sleep(200);
      await csv.click();
      await until(() => existsSync(downloads) && readdirSync(downloads).filter((f) => /^table-\d+\.csv$/.test(f)).length === i + 1, `download ${i + 1}`, 15000);
      await sleep(20);
    }
    const files = readdirSync(downloads).filter((f) => /^table-\d+\.csv$/.test(f));
    for (const f of files) assert.equal(readFileSync(join(downloads, f), "utf8"), 'a,b\n"say ""hi""",2');
    await unmount("table");
  });
});

describe("the host", () => {
  test("a link that escapes the page's handlers, or asks for a new window, leaves the window on the app", async () => {
    const hits = [];
    const server = createServer((req, res) => {
      hits.push(req.url);
      res.end("<p>elsewhere</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const target = `http://127.0.0.1:${server.address().port}/elsewhere`;
    const url = await browser.getUrl();
    const handles = (await browser.getWindowHandles()).length;
    await browser.execute((target) => {
      for (const [id, frame] of [["escape-self", "_self"], ["escape-blank", "_blank"]]) {
        const a = document.createElement("a");
        a.id = id;
        a.href = target;
        a.target = frame;
        a.textContent = id;
        Object.assign(a.style, { position: "fixed", left: "300px", top: id === "escape-self" ? "100px" : "140px", zIndex: "100000", background: "#000", padding: "4px" });
        document.body.appendChild(a);
      }
    }, target);
    await browser.$("#escape-self").click();
    await browser.$("#escape-blank").click();
    await browser.action("pointer").move({ origin: await browser.$("#escape-self") }).down({ button: 1 }).up({ button: 1 }).perform();
    await sleep(800);
    assert.equal(await browser.getUrl(), url);
    assert.equal((await browser.getWindowHandles()).length, handles);
    assert.equal(await browser.execute(() => typeof window.__torvanelTest?.views), "object");
    assert.deepEqual(hits, []);
    server.close();
    await browser.execute(() => document.querySelectorAll("#escape-self, #escape-blank").forEach((a) => a.remove()));
  });
});

describe("controls", () => {
  test("a dialog portals into #root, keeps focus inside and closes on Escape", async () => {
    await mount("dialog", "dialog", { open: true });
    const content = await browser.$("[data-slot=dialog-content]");
    await content.waitForExist({ timeout: 5000 });
    assert.equal(await browser.execute(() => !!document.querySelector("[data-slot=dialog-content]").closest("#root")), true);
    for (let i = 0; i < 6; i++) {
      await browser.keys("Tab");
      assert.equal(await browser.execute(() => !!document.activeElement?.closest("[data-slot=dialog-content]")), true);
    }
    await browser.keys("Escape");
    await until(async () => !(await browser.$("[data-slot=dialog-content]").isExisting()), "the dialog to close");
    await unmount("dialog");
  });

  test("the resize handle glows under the pointer, at the pointer's height, and goes when it leaves", async () => {
    await mount("resize", "resizeHandle", {});
    const handle = await browser.$(`${view("resize")} [data-slot="resize-handle"]`);
    const lit = () => browser.$(`${view("resize")} [data-slot="resize-glow"]`).getAttribute("data-lit");
    assert.equal(await handle.getAttribute("aria-label"), "Resize panel");
    assert.equal(await lit(), "false");
    // 80 px above the handle's middle: the glint centres there (150 - 80 = 70).
    await browser.action("pointer").move({ origin: handle, x: 0, y: -80 }).perform();
    await browser.waitUntil(async () => (await lit()) === "true", { timeout: 5000 });
    const glint = await browser.$(`${view("resize")} [data-slot="resize-glow-glint"]`);
    const centre = (Number(await glint.getAttribute("y1")) + Number(await glint.getAttribute("y2"))) / 2;
    assert.ok(Math.abs(centre - 70) <= 3, `glint centred at ${centre}`);
    await browser.action("pointer").move({ origin: "viewport", x: 5, y: 5 }).perform();
    await browser.waitUntil(async () => (await lit()) === "false", { timeout: 5000 });
    await unmount("resize");
  });

  test("a switch toggles with a click and with Space", async () => {
    await mount("switch", "switch", {});
    const sw = await browser.$("[data-testid=probe-switch]");
    const state = () => browser.$("[data-testid=probe-switch-state]").getText();
    assert.equal(await state(), "off");
    await sw.click();
    assert.equal(await state(), "on");
    assert.equal(await sw.getAttribute("data-state"), "checked");
    await browser.keys("Space");
    assert.equal(await state(), "off");
    await unmount("switch");
  });

  test("the atmosphere canvas draws at most 30 frames a second", async () => {
    // This web view's GL renders in software, where the canvas would show a still frame.
    await inPage((t) => t.views.atmosphereGovernor(false));
    await mount("sky", "atmosphere", {});
    await sleep(300);
    const hasGl = await browser.execute(() => !!document.createElement("canvas").getContext("webgl"));
    if (!hasGl) {
      console.warn("[e2e] no WebGL in this web view; the frame cap is not measured");
      await unmount("sky");
      return;
    }
    const first = (await inPage((t) => t.views.atmosphereStats())).frames;
    await sleep(2000);
    const frames = (await inPage((t) => t.views.atmosphereStats())).frames - first;
    assert.ok(frames > 0 && frames <= 62, `frames in 2 s: ${frames}`);
    await unmount("sky");
  });

  test("the atmosphere canvas draws nothing while its window is unmapped, and resumes when it is back", async () => {
    const hasGl = await browser.execute(() => !!document.createElement("canvas").getContext("webgl"));
    if (!hasGl) return console.warn("[e2e] no WebGL in this web view; the hidden-page stop is not measured");
    await inPage((t) => t.views.atmosphereGovernor(false));
    await mount("sky", "atmosphere", {});
    const frames = async () => (await inPage((t) => t.views.atmosphereStats())).frames;
    const framesOver = async (ms) => {
      const first = await frames();
      await sleep(ms);
      return (await frames()) - first;
    };
    assert.ok((await framesOver(1000)) > 0, "drawing while shown");
    const [main] = await until(async () => await windowsWithRole(xvfb.display, "main"), "the main window");
    const xdotool = (verb) => run("xdotool", [verb, String(parseInt(main.id, 16))], { env: { ...process.env, DISPLAY: xvfb.display } });
    await xdotool("windowunmap");
    try {
      await until(async () => (await browser.execute(() => document.visibilityState)) === "hidden", "the page hidden");
      assert.equal(await framesOver(1500), 0, "frames while hidden");
    } finally {
      await xdotool("windowmap");
    }
    await until(async () => (await browser.execute(() => document.visibilityState)) === "visible", "the page shown again");
    assert.ok((await framesOver(1000)) > 0, "drawing again once shown");
    await unmount("sky");
  });
});
