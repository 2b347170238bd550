// A chat of 300 tool cards in the real page (mixed outputs, 2 MB of coloured stdout among
// them, every card open), against a peer in the same run: the same outputs as plain
// preformatted text. Time to render, the WebKit web process's memory, and the paint after
// expanding the 2 MB output.
//   node bench/chat_cards_bench.mjs [--cards 300]
import { readdirSync, readFileSync } from "node:fs";

import { harness } from "./terminal_app.mjs";

const { inPage, startDriver, startSession, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const cards = argv.includes("--cards") ? Number(argv[argv.indexOf("--cards") + 1]) : 300;

function webProcessMiB() {
  let kb = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${name}/status`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {}
  }
  return Math.round(kb / 1024);
}

const xvfb = await startXvfb();
const home = tempHome();
const driver = await startDriver(xvfb.display, home.env);
const browser = await startSession(driver, [home.home]);
try {
  await browser.setTimeout({ script: 600000 });
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.views?.cardsBench === "function")) === true, "the views' test handle", 30000);
  const call = async (body, ...args) => {
    const r = await inPage(browser, body, ...args);
    if (r.failed) throw new Error(r.failed);
    return r.ok;
  };
  await call(async (t) => await t.hydrated());
  const figures = {};
  for (const kind of ["peer", "ours"]) {
    const base = webProcessMiB();
    const open = await call(async (t, k, n) => (await t.views.cardsBench()).openCards(k, n), kind, cards);
    figures[kind] = { ...open, webProcessMiB: webProcessMiB(), growthMiB: webProcessMiB() - base };
    if (kind === "ours") figures.expand = await call(async (t) => (await t.views.cardsBench()).expandBig());
    await call(async (t) => (await t.views.cardsBench()).closeCards());
  }
  console.log(JSON.stringify({ bench: `chat-cards-${cards}`, ...figures, renderRatio: figures.ours.renderMs / figures.peer.renderMs, memoryRatio: figures.ours.webProcessMiB / figures.peer.webProcessMiB }));
} finally {
  await browser.deleteSession().catch(() => {});
  driver.stop();
  xvfb.stop();
  home.remove();
}
