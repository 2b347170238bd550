// One long scripted reply of the loopback fake provider, streamed in the same run two ways:
// read raw by the page itself (its own fetch, the SSE events parsed for their text) and through
// the chat runtime (a native turn in the back end, its events mapped onto the live chat) until
// the chat's messages hold the whole text. Characters per second from the first text to the
// last, per run, and the medians; curl's read of the same stream stands beside them.
//   node bench/chat_stream_rate.mjs [--runs 5] [--deltas 100000] [--delta-chars 4] [--page-raw 1]
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { harness } from "./terminal_app.mjs";

const { closeAll, pageValue, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } = harness;
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const runs = option("--runs", 5);
const deltas = option("--deltas", 100000);
const deltaChars = option("--delta-chars", 4);
// --page-raw 0 leaves out the page's own read (WebKit hands its fetch one event per read).
const pageRaw = option("--page-raw", 1) !== 0;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Words of `deltaChars` letters, so every delta is the same size and the text is not one run.
const text = Array.from({ length: deltas }, (_, i) => (i % 8 === 7 ? "abc " : "abcd").slice(0, deltaChars).padEnd(deltaChars, "x")).join("");
const reply = [{ text, pieces: deltas }];

const xvfb = await startXvfb();
const home = tempHome();
const project = join(home.home, "project");
mkdirSync(project);
const fake = await startFake();
const driver = await startDriver(xvfb.display, home.env);
const browser = await startSession(driver, [project]);
const call = (body, ...args) => pageValue(browser, body, ...args);

// The page's own read of the stream: the text of every event, from the first text to the end.
const raw = () =>
  call(async (t, url) => {
    const response = await fetch(`${url}/chat/completions`, {
      method: "POST",
      headers: { "content-type": "text/plain" },
      body: JSON.stringify({ model: "bench-raw", stream: true, messages: [{ role: "user", content: "bench" }] }),
    });
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = "";
    let chars = 0;
    let first = 0;
    const started = performance.now();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += value;
      const events = buffer.split("\n\n");
      buffer = events.pop();
      for (const event of events) {
        const data = event.startsWith("data: ") ? event.slice(6) : "";
        if (!data || data === "[DONE]") continue;
        const piece = JSON.parse(data).choices?.[0]?.delta?.content ?? "";
        if (piece && !first) first = performance.now();
        chars += piece.length;
      }
    }
    const end = performance.now();
    return { chars, ms: end - first, totalMs: end - started };
  }, fake.url);

// The same stream read by curl, outside the page: the fake's own pace.
const curl = () =>
  new Promise((resolve, reject) => {
    const body = JSON.stringify({ model: "bench-raw", stream: true, messages: [{ role: "user", content: "bench" }] });
    const started = performance.now();
    const child = spawn("curl", ["-N", "-s", "-X", "POST", "-H", "content-type: application/json", "--data", body, `${fake.url}/chat/completions`]);
    let out = "";
    let first = 0;
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (piece) => {
      if (!first) first = performance.now();
      out += piece;
    });
    child.once("error", reject);
    child.once("close", () => {
      const end = performance.now();
      let chars = 0;
      for (const event of out.split("\n\n")) {
        const data = event.startsWith("data: ") ? event.slice(6) : "";
        if (data && data !== "[DONE]") chars += JSON.parse(data).choices?.[0]?.delta?.content?.length ?? 0;
      }
      resolve({ chars, ms: end - first, totalMs: end - started });
    });
  });

// A turn through the runtime: the chat's messages read at each notice, as the store reads them.
const ours = () =>
  call(async (t, root, total) => {
    const s = t.chat.store.getState();
    const sid = s.newSession();
    s.setSessionWorktree(sid, root, null);
    s.switchSession(sid);
    const chat = t.chat.runtime.getOrCreateChat(sid);
    // Time spent in the page's handling of the turn's events, and when they came.
    const original = t.native.harnessStartTurn;
    let events = 0;
    let handlerMs = 0;
    let firstEvent = 0;
    let lastEvent = 0;
    t.native.harnessStartTurn = (request, onEvent) =>
      original(request, (event) => {
        const at = performance.now();
        if (!firstEvent) firstEvent = at;
        onEvent(event);
        lastEvent = performance.now();
        handlerMs += lastEvent - at;
        events++;
      });
    let first = 0;
    let last = 0;
    let chars = 0;
    let notices = 0;
    const off = chat.subscribe(() => {
      notices++;
      const m = chat.messages.at(-1);
      if (m?.role !== "assistant") return;
      let n = 0;
      for (const p of m.parts) if (p.type === "text") n += p.text.length;
      if (n > chars) {
        last = performance.now();
        if (!first) first = last;
        chars = n;
      }
    });
    const started = performance.now();
    await t.chat.runtime.sendMessage("bench");
    const start = performance.now();
    while (performance.now() - start < 120000 && (chat.status === "submitted" || chat.status === "streaming" || chars < total))
      await new Promise((r) => setTimeout(r, 20));
    off();
    t.native.harnessStartTurn = original;
    return { chars, ms: last - first, totalMs: last - started, notices, events, handlerMs: Math.round(handlerMs), eventsMs: Math.round(lastEvent - firstEvent), firstEventMs: Math.round(firstEvent - started) };
  }, project, text.length);

// Characters per second from the first text to the last ("stream"), and from the request to the
// last text ("whole", the turn's start included).
const rates = (r) => ({ streamCps: Math.round(r.chars / (r.ms / 1000)), wholeCps: Math.round(r.chars / (r.totalMs / 1000)) });
const readers = { page: raw, curl, runtime: ours };
if (!pageRaw) delete readers.page;
const rows = [];
try {
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat runtime", 30000);
  await browser.setTimeout({ script: 600000 });
  await useFakeModel(browser, fake.url, "bench-page", "approve-safe");
  await fake.script("bench-raw", reply);
  await fake.script("bench-page", reply);
  for (const read of Object.values(readers)) await read(); // warm-up of every path
  for (let i = 0; i < runs; i++) {
    const row = { chars: text.length, deltas };
    for (const [name, read] of Object.entries(readers)) {
      const r = await read();
      if (r.chars !== text.length) throw new Error(`short read by ${name}: ${r.chars} of ${text.length}`);
      row[name] = rates(r);
      for (const k of ["notices", "events", "handlerMs", "eventsMs", "firstEventMs"]) if (k in r) row[name][k] = r[k];
    }
    for (const peer of Object.keys(readers).filter((k) => k !== "runtime"))
      row[`vs_${peer}`] = { stream: +(row.runtime.streamCps / row[peer].streamCps).toFixed(2), whole: +(row.runtime.wholeCps / row[peer].wholeCps).toFixed(2) };
    rows.push(row);
    console.log(JSON.stringify(row));
  }
  const summary = { median: {}, target: "runtime >= 0.8x the raw read" };
  for (const key of Object.keys(rows[0]).filter((k) => typeof rows[0][k] === "object"))
    summary.median[key] = Object.fromEntries(Object.keys(rows[0][key]).map((f) => [f, median(rows.map((r) => r[key][f]))]));
  console.log(JSON.stringify(summary));
} finally {
  await closeAll({ browser, driver, peers: [fake], xvfb, home });
}
