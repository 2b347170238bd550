// A chat of 300 tool cards in the real page (mixed outputs, 2 MB of coloured stdout among
// them, every card open), against a peer in the same run: the same outputs as plain
// preformatted text. Time to render, the WebKit web process's memory, and the paint after
// expanding the 2 MB output.
//   node bench/chat_cards_bench.mjs [--cards 300]
import { openBenchPage, webProcessMiB } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const cards = argv.includes("--cards") ? Number(argv[argv.indexOf("--cards") + 1]) : 300;


const page = await openBenchPage(() => typeof window.__torvanelTest?.views?.cardsBench === "function", "the views' test handle");
const { call } = page;
try {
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
  await page.close();
}
