// The chat column over a 10,000-message chat in the real page, against a peer in the same
// run: the same messages as plain text rows in the same virtualiser. Opening (last message
// painted), paging back to the top 200 times and scrolling down again (frame p95, longest
// frame, most rows mounted), the WebKit web process's memory after each, typing while a reply
// streams at 2,000 characters a second, the reference without the virtualiser, and the `@`
// ranking per keystroke against `fzf --filter` on the same list (process start included).
//   node bench/chat_transcript_bench.mjs [--messages 10000] [--reference-messages 2000]
import { execFileSync, spawnSync } from "node:child_process";

import { openBenchPage } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const arg = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const messages = arg("--messages", 10000);
const referenceMessages = arg("--reference-messages", 2000);


const page = await openBenchPage(() => typeof window.__torvanelTest?.views?.transcriptBench === "function" && typeof window.__torvanelTest?.chat?.store === "function", "the views' test handle");
const { call } = page;
try {
  await call(async (t) => (await t.hydrated(), await t.chat.store.getState().hydrateSessions()));
  // Whichever kind opens first in the page also pays for the page's first chat of any kind
  // (measured: the peer opened first takes twice its later time): each kind opens a short chat
  // once, unmeasured, before its figures.
  for (const kind of ["ours", "peer"]) {
    await call(async (t, k) => (await t.views.transcriptBench()).openTranscript(k, 100), kind);
    await call(async (t) => (await t.views.transcriptBench()).closeTranscript());
  }
  const figures = {};
  for (const kind of ["ours", "peer"]) {
    const open = await call(async (t, k, n) => (await t.views.transcriptBench()).openTranscript(k, n), kind, messages);
    // Each WebDriver call stays well under its timeout: 20 pages, then the scroll down in parts.
    for (let more = true; more; ) {
      const step = await call(async (t) => (await t.views.transcriptBench()).pageTranscript(20));
      console.error(`${kind}: ${step.pagesDone} pages`);
      more = step.more;
    }
    for (let down = false; !down; ) {
      const step = await call(async (t) => (await t.views.transcriptBench()).scrollTranscriptDown(300));
      console.error(`${kind}: scrolled to ${step.scrollTop} of ${step.scrollHeight}`);
      down = step.atBottom;
    }
    const paging = await call(async (t) => (await t.views.transcriptBench()).pagingFigures());
    console.error(`${kind}: paging ${JSON.stringify(paging)}`);
    figures[kind] = { ...open, ...paging, webProcessMiB: page.webProcessMiB() };
    if (kind === "ours") {
      figures.typing = await call(async (t) => (await t.views.transcriptBench()).typeWhileStreaming(5, 2000));
      console.error(`ours: typing ${JSON.stringify(figures.typing)}`);
    }
    await call(async (t) => (await t.views.transcriptBench()).closeTranscript());
  }
  console.log(JSON.stringify({ bench: `chat-transcript-${messages}`, ...figures, paintRatio: figures.ours.paintMs / figures.peer.paintMs, memoryRatio: figures.ours.webProcessMiB / figures.peer.webProcessMiB }));
  const reference = await call(async (t, n) => (await t.views.transcriptBench()).openTranscript("reference", n), referenceMessages);
  console.log(JSON.stringify({ bench: `chat-transcript-reference-${referenceMessages}`, ...reference, webProcessMiB: page.webProcessMiB() }));
  await call(async (t) => (await t.views.transcriptBench()).closeTranscript());

  const ranking = await call(async (t) => (await t.views.transcriptBench()).benchRanking("src/utils/file12", 10000));
  const paths = await call(async (t) => (await t.views.transcriptBench()).benchPaths(10000));
  let fzfMs = null;
  if (spawnSync("sh", ["-c", "command -v fzf"]).status === 0) {
    const query = "src/utils/file12";
    const per = [];
    for (let k = 1; k <= query.length; k++) {
      const t = performance.now();
      try {
        execFileSync("fzf", ["--filter", query.slice(0, k)], { input: paths.join("\n"), stdio: ["pipe", "ignore", "ignore"] });
      } catch {}
      per.push(performance.now() - t);
    }
    fzfMs = per.sort((a, b) => a - b)[Math.floor(per.length / 2)];
  }
  console.log(JSON.stringify({ bench: "mention-ranking-10000-paths", ...ranking, fzfMedianMs: fzfMs, ratio: fzfMs ? ranking.worstMs / fzfMs : null }));
} finally {
  await page.close();
}
