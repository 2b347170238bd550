// The preview's page tools in the real app: a dev server's page opened from the side pane's
// "Browser", the page selection turned on by the control rail and Ctrl+Shift+C, the element
// inspector by Ctrl+Shift+X, and the picks made with the real pointer and keys. What the pane
// hands the composer is read where the composer gets it.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, openApp, openBrowserPane, pageValue, realInput, startDriver, startXvfb, tempHome, until, windowsWithRole, xTool } from "./harness.mjs";

let xvfb, driver, browser, home, dev, site;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn, typeText } = realInput(() => browser);
const FRAME = "[data-side-pane] iframe[data-preview-frame]";
const SHIFT = "\uE008";

// Fixed places and sizes, so what the tools report does not hang on the pane's width.
const items = Array.from({ length: 9 }, (_, i) => `<p class="item" id="i${i + 1}" style="top:${70 + i * 26}px">item ${i + 1}</p>`).join("");
const PAGE = `<!doctype html><html><head><title>pick</title><style>
  body { margin: 0; font: 16px/20px monospace; color: rgb(0, 0, 0); }
  #title { position: absolute; left: 10px; top: 10px; width: 300px; height: 40px; margin: 0; font: 700 24px/40px monospace; }
  .item { position: absolute; left: 10px; width: 120px; height: 20px; margin: 0; }
  #box { position: absolute; left: 160px; top: 70px; width: 140px; height: 60px; background: rgb(200, 200, 255); }
  #box span { display: block; width: 100px; height: 20px; }
</style></head><body><h1 id="title">Pick me</h1>${items}<div id="box"><span>inside</span></div></body></html>`;

// A page in another frame of the window that speaks the page tools' protocol, over and over.
const FORGED = {
  kind: "element",
  label: "p",
  tag: "p",
  selector: "p",
  xpath: "/p",
  text: "forged",
  x: 0,
  y: 0,
  width: 1,
  height: 1,
};
const INTRUDER = `<!doctype html><script>setInterval(() => parent.postMessage({ type: "annotation-finish", targets: [${JSON.stringify(FORGED)}] }, "*"), 50);</script>`;

// A site the pane shows in the back end's web view (not a loopback name it would frame).
const SITE = `<!doctype html><html><head><title>site</title></head><body style="margin:0">
  <div id="card" style="position:absolute;left:20px;top:20px;width:200px;height:100px;background:rgb(255,0,255)">card</div></body></html>`;

function serve(host = "127.0.0.1") {
  const pages = {
    "/": PAGE,
    "/intruder": INTRUDER,
    "/site": SITE,
  };
  const server = createServer((req, res) => {
    res.writeHead(pages[req.url] ? 200 : 404, {
      "Content-Type": "text/html; charset=utf-8",
    });
    res.end(pages[req.url] ?? "missing");
  });
  return new Promise((resolve) => server.listen(0, host, () => resolve({ server, port: server.address().port })));
}

// Runs `fn` inside the preview's frame (its copy of the page lives in an origin of its own).
async function inFrame(fn, ...args) {
  await browser.switchToFrame(await browser.$(FRAME));
  try {
    return await browser.execute(fn, ...args);
  } finally {
    await browser.switchToParentFrame();
  }
}

// The app-window point at an element of the framed page: the frame's place plus the element's
// place inside it, `at` a fraction of its box. The app's zoom scales where the frame sits in
// window pixels; the framed page's own pixels are window pixels already.
async function pointAt(sel, at = [0.5, 0.5]) {
  const f = await browser.execute((q) => {
    const el = document.querySelector(q);
    let zoom = 1;
    for (let n = el; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
    const r = el.getBoundingClientRect();
    return { x: r.x + el.clientLeft, y: r.y + el.clientTop, zoom };
  }, FRAME);
  const e = await inFrame((q) => {
    const r = document.querySelector(q).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, sel);
  return {
    x: Math.round(f.x * f.zoom + e.x + e.width * at[0]),
    y: Math.round(f.y * f.zoom + e.y + e.height * at[1]),
  };
}

// Real pointer input at app-window points, with Shift held when asked.
async function press(from, to = from, shift = false) {
  const moves = [
    {
      type: "pointerMove",
      duration: 0,
      origin: "viewport",
      x: from.x,
      y: from.y,
    },
    { type: "pointerDown", button: 0 },
  ];
  for (const step of [0.5, 1])
    moves.push({
      type: "pointerMove",
      duration: 60,
      origin: "viewport",
      x: Math.round(from.x + (to.x - from.x) * step),
      y: Math.round(from.y + (to.y - from.y) * step),
    });
  moves.push({ type: "pointerUp", button: 0 });
  const actions = [
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: moves,
    },
  ];
  if (shift)
    actions.push({
      type: "key",
      id: "keys",
      actions: [{ type: "keyDown", value: SHIFT }, ...moves.slice(1).map(() => ({ type: "pause", duration: 0 })), { type: "keyUp", value: SHIFT }],
    });
  await browser.performActions(actions);
  await browser.releaseActions();
}

const badges = () => inFrame(() => document.querySelectorAll("[data-torvanel-badge]").length);
const handed = () =>
  browser.execute(() =>
    window.__handed.map((a) => ({
      name: a.name,
      text: a.text,
      mediaType: a.mediaType,
    })),
  );
const pageTool = () => browser.execute(() => document.querySelector("[data-preview-pane]")?.dataset.pageTool ?? null);
// The tool is on in the page: its layer or its overlays are there and showing.
const selectionOn = () => inFrame(() => document.getElementById("torvanel-annotate-layer")?.style.display === "");

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  const project = join(home.home, "project");
  mkdirSync(project);
  dev = await serve();
  site = await serve("127.0.0.2");
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await openApp(driver, project);
  // Every attachment handed to the composer is noted on its way there.
  await inPage((t) => {
    const s = t.chat.store.getState();
    s.switchSession(s.newSession());
    window.__handed = [];
    const focusInput = s.focusInput;
    t.chat.store.setState({
      focusInput: (prefill, attachments) => (window.__handed.push(...(attachments ?? [])), focusInput(prefill, attachments)),
    });
  });
});

after(async () => {
  await closeAll({ browser, driver, xvfb, home });
  dev?.server.close();
  site?.server.close();
});

describe("the preview's page tools", () => {
  test("the rail's page selection moves a dev server's page into its copy; nine Shift-picks keep eight, and Escape hands them over", async () => {
    await openBrowserPane(browser);
    await clickOn("[data-preview-address]");
    await typeText(`localhost:${dev.port}`);
    await browser.keys(["Enter"]);
    await until(
      async () => (await browser.execute((q) => document.querySelector(q)?.getAttribute("src"), FRAME)) === `http://localhost:${dev.port}`,
      "the live frame",
      10000,
    );

    await clickOn("[data-preview-tool=annotate]");
    // The live frame's document is out of reach: the pane shows its copy, whose scripts it can reach.
    await until(
      async () => ((await browser.execute((q) => document.querySelector(q)?.getAttribute("src"), FRAME)) ?? "").startsWith("torvanel-preview://"),
      "the snapshot frame",
      15000,
    );
    assert.equal(await pageTool(), "annotate");
    assert.equal(await exists("[data-preview-tool=annotate][aria-pressed=true]"), true);
    await until(selectionOn, "the page selection on in the copy", 15000);

    for (let i = 1; i <= 9; i++) await press(await pointAt(`#i${i}`), undefined, i > 1);
    assert.equal(await badges(), 8);
    assert.match(await inFrame(() => document.getElementById("torvanel-annotate-layer").textContent), /Esc to finish.*8 selected/);
    await browser.keys(["Escape"]);
    await until(async () => (await handed()).length === 1, "the selection handed over", 10000);
    const [got] = await handed();
    assert.equal(got.name, "page-selection-8.md");
    assert.equal(got.mediaType, "text/markdown");
    assert.deepEqual(
      got.text.match(/^### \d+\. `[^`]+`/gm),
      [1, 2, 3, 4, 5, 6, 7, 8].map((i) => `### ${i}. \`p#i${i}.item\``),
    );
    await until(() => exists('[data-attachment="page-selection-8.md"]'), "the attachment in the composer", 10000);
    assert.equal(await pageTool(), null);
    assert.equal(await selectionOn(), false);
    // Nothing was sent: the chat has no message.
    assert.equal(await inPage((t) => t.chat.store.getState().sessions.find((s) => s.id === t.chat.store.getState().activeSessionId)?.messages?.length ?? 0), 0);
  });

  test("Ctrl+Shift+C; a 4 px drag picks an element, a Shift-drag adds a region, Enter gives page-selection-2.md", async () => {
    await clickOn("[data-preview-address]");
    await browser.keys(["Control", "Shift", "c", "Shift", "Control"]);
    await until(async () => (await pageTool()) === "annotate", "the tool on by its key", 5000);
    await until(selectionOn, "the page selection on", 10000);

    const title = await pointAt("#title", [0.3, 0.5]);
    await press(title, { x: title.x + 4, y: title.y });
    assert.equal(await badges(), 1);
    const box = await pointAt("#box", [0, 0]);
    const beyond = await pointAt("#box", [110 / 140, 30 / 60]);
    await press({ x: box.x - 4, y: box.y - 4 }, beyond, true);
    assert.equal(await badges(), 2);
    await browser.keys(["Enter"]);
    await until(async () => (await handed()).length === 2, "the selection handed over", 10000);
    const got = (await handed())[1];
    assert.equal(got.name, "page-selection-2.md");
    const masked = got.text.replace(/^- Captured: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/m, "- Captured: <time>");
    assert.equal(masked, GOLDEN(dev.port));
  });

  test("Escape with nothing picked cancels in the page and hands nothing over; a message from another frame is ignored", async () => {
    await browser.execute(() => {
      window.__cancels = 0;
      window.addEventListener("message", (e) => e.data?.type === "annotation-cancel" && window.__cancels++);
    });
    await clickOn("[data-preview-tool=annotate]");
    await until(selectionOn, "the page selection on", 10000);
    await press(await pointAt("#i1"));
    await press(await pointAt("#i1"), undefined, true);
    assert.equal(await badges(), 0);
    // A second frame in the window, and the window itself, speak the page's protocol while the tool is on.
    await browser.execute(
      (src, target) => {
        window.__forged = 0;
        window.addEventListener("message", (e) => e.data?.type === "annotation-finish" && window.__forged++);
        const other = document.createElement("iframe");
        other.id = "intruder";
        other.src = src;
        document.body.appendChild(other);
        window.postMessage({ type: "annotation-finish", targets: [target] }, "*");
      },
      `http://localhost:${dev.port}/intruder`,
      FORGED,
    );
    await until(async () => (await browser.execute(() => window.__forged)) >= 5, "the forged messages arriving", 10000);
    assert.equal(await pageTool(), "annotate");
    await browser.keys(["Escape"]);
    await until(async () => (await browser.execute(() => window.__cancels)) === 1, "annotation-cancel from the page", 10000);
    await until(async () => (await pageTool()) === null, "the tool off", 5000);
    assert.equal((await handed()).length, 2);
    await browser.execute(() => document.getElementById("intruder").remove());
  });

  test("Ctrl+Shift+X picks one element with the inspector: its Markdown goes to the composer and the tool turns off", async () => {
    await clickOn("[data-preview-address]");
    await browser.keys(["Control", "Shift", "x", "Shift", "Control"]);
    await until(async () => (await pageTool()) === "dom", "the inspector on", 5000);
    await until(async () => (await inFrame(() => document.documentElement.style.cursor)) === "crosshair", "the inspector on in the page", 10000);
    await press(await pointAt("#box span"));
    await until(async () => (await handed()).length === 3, "the element handed over", 10000);
    const got = (await handed())[2];
    assert.equal(got.name, "<span> #box > span");
    assert.match(got.text, new RegExp(`^## Selected Page Element\n- URL: http://localhost:${dev.port}\n- Tag: <span>\n- CSS Selector: \`#box > span\`\n`));
    assert.match(got.text, /\n- Text: "inside"\n- Bounding Box: 100x20 at \(160, 70\)\n/);
    assert.match(got.text, /\n### HTML Snippet\n```html\n<span>inside<\/span>\n```$/);
    assert.equal(await pageTool(), null);
    await until(async () => (await inFrame(() => document.documentElement.style.cursor)) === "", "the inspector off in the page", 5000);
    await until(() => exists('[data-attachment="<span> #box > span"]'), "the attachment in the composer", 10000);
  });

  test("in the back end's web view a real click picks by the host's inspector event; an event with another pane's label is ignored", async () => {
    // Back from the copy the pickers used to the live page.
    await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
    await until(async () => (await browser.execute((q) => document.querySelector(q)?.getAttribute("src"), FRAME)) === `http://localhost:${dev.port}`, "the live frame", 10000);
    await clickOn("[data-preview-address]");
    await browser.execute(() => document.querySelector("[data-preview-address]").select());
    await browser.keys(["Backspace"]);
    await typeText(`http://127.0.0.2:${site.port}/site`);
    await browser.keys(["Enter"]);
    await until(async () => (await browser.execute(() => document.querySelector("[data-preview-pane]")?.dataset.previewContent)) === "native", "the native engine", 10000);
    const label = await browser.execute(() => document.querySelector("[data-preview-native]").dataset.previewNative);
    await until(async () => (await invokeInPage(browser, "preview_webview_eval", { script: "document.title", label })).ok === null, "the view answers", 15000);

    // Another pane's pick, raised as the host raises one, counts for nothing here.
    const forged = encodeURIComponent(JSON.stringify({ type: "element-select", data: { tag: "p", selector: "#forged", rect: { x: 0, y: 0, width: 1, height: 1 } } }));
    await clickOn("[data-preview-address]");
    await browser.keys(["Control", "Shift", "x", "Shift", "Control"]);
    await until(async () => (await pageTool()) === "dom", "the inspector on", 5000);
    const raise = (to) => invokeInPage(browser, "plugin:event|emit", { event: "preview:inspector-event", payload: { label: to, encoded: forged } });
    assert.equal((await raise(`${label}x`)).failed, undefined);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await handed()).length, 3);
    assert.equal(await pageTool(), "dom");
    // The same event with this pane's label does arrive.
    await raise(label);
    await until(async () => (await handed()).length === 4, "the event with this pane's label", 5000);
    assert.equal((await handed())[3].name, "<p> #forged");
    await until(async () => (await pageTool()) === null, "the inspector off", 5000);
    await clickOn("[data-preview-address]");
    await browser.keys(["Control", "Shift", "x", "Shift", "Control"]);
    await until(async () => (await pageTool()) === "dom", "the inspector on again", 5000);

    // A real click on the card, in window pixels: the view's place in the page plus the card's in the view.
    const [win] = await windowsWithRole(xvfb.display, "main");
    const host = await browser.execute(() => {
      const r = document.querySelector("[data-preview-native]").getBoundingClientRect();
      return { x: r.x, y: r.y };
    });
    const id = String(parseInt(win.id, 16));
    await until(
      async () => {
        await xTool(xvfb.display, "xdotool", ["mousemove", "--window", id, String(Math.round(host.x + 120)), String(Math.round(host.y + 70)), "click", "1"]);
        await new Promise((r) => setTimeout(r, 300));
        return (await handed()).length === 5;
      },
      "the card picked in the web view",
      15000,
    );
    const got = (await handed())[4];
    assert.equal(got.name, "<div> #card");
    assert.match(got.text, new RegExp(`^## Selected Page Element\n- URL: http://127\\.0\\.0\\.2:${site.port}/site\n- Tag: <div>\n- CSS Selector: \`#card\`\n`));
    assert.match(got.text, /\n- Bounding Box: 200x100 at \(20, 20\)\n/);
    assert.equal(await pageTool(), null);
  });
});

const GOLDEN = (port) => `## Page selection

- URL: http://localhost:${port}
- Targets: 2
- Captured: <time>

### 1. \`h1#title\` (300 × 40)
- Selector: \`#title\`
- XPath: \`//*[@id="title"]\`
- Box: 300 × 40 at (10, 10)
- Text: "Pick me"
- Styles:
  - display: block
  - position: absolute
  - width: 300px
  - height: 40px
  - background-color: rgba(0, 0, 0, 0)
  - color: rgb(0, 0, 0)
  - font-family: monospace
  - font-size: 24px
  - font-weight: 700
  - line-height: 40px
  - text-align: start
  - border: 0px none rgb(0, 0, 0)
  - opacity: 1
  - flex-direction: row
- HTML: \`<h1 id="title">Pick me</h1>\`

### 2. Region (114 × 34)
- Box: 114 × 34 at (156, 66)
- Elements in region (largest first):
  - \`#box\` div#box (140 × 60) — "inside"
  - \`#box > span\` span (100 × 20) — "inside"`;
