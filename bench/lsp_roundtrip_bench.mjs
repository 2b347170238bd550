// Hover and completion round trips of the editor's language client in the real page (its
// channel, the back end's session and typescript-language-server) against two peers of the
// same server in the same run on the same small project: a bare web view whose page posts the
// same messages to its own process, which writes them to the server and evaluates each answer
// into the page (bench/bare_lsp_webview.c: the least this web view's road costs), and a stdio
// client written here. All three send the same handshake, the same document and the same
// requests, one after another, in alternating rounds of two requests so that all see the same
// machine (the load of a shared machine shifts within seconds). Each request is timed from its
// send to its parsed answer: p50 and p95, and the mean over whole runs. The pages' clock counts
// whole ms, so the stdio client's requests are also timed on a clock cut to whole ms, and each
// side's p50 is the median of those whole-ms times interpolated within its ms (the stdio
// client's fine p50 is shown beside).
// The pages' whole-ms clock makes a poor median of a 2 ms round trip, so the app and the bare
// web view also mark each request's call as it reaches their host, on a µs clock (a trace):
// the time from one call to the next within a round is one whole round trip, page included.
// Its median against the stdio client's own (from one request's send to the next one's) is the
// headline ratio.
// With --hops, each case also prints the medians of both web views' hops, from the same trace
// (the page's call reaching the host, the handler, the frame written, the answer read, the
// delivery's script sent; the page's side: from the answer's script to the next request's call).
//   node bench/lsp_roundtrip_bench.mjs [--requests 200] [--rounds 25] [--hops]
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { openBenchPage } from "./page_bench.mjs";
import { source } from "./terminal_app.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => Number(argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const requests = option("--requests", 200);
const rounds = Math.max(1, option("--rounds", 25));
const warmup = 5;
const hops = argv.includes("--hops");
// The pinned servers the language-server tests use.
process.env.PATH = `${join(source, "tests/modules/lsp/servers/node_modules/.bin")}:${process.env.PATH}`;

const percentile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))] ?? 0;
// The median of times counted in whole ms: each count k stands for [k - 0.5, k + 0.5), and the
// median lies within its count's share of that ms (2 ms for 40 % and 3 ms for 60 % of the
// requests: 2.67 ms, where the plain median says 3).
function wholeMsMedian(xs) {
  if (xs.length === 0) return 0;
  const sorted = [...xs].sort((a, b) => a - b);
  const half = sorted.length / 2;
  const k = sorted[Math.min(sorted.length - 1, Math.floor(half))];
  const below = sorted.filter((x) => x < k).length;
  const at = sorted.filter((x) => x === k).length;
  return k - 0.5 + (half - below) / at;
}
const summary = (xs) => ({ p50Ms: +wholeMsMedian(xs).toFixed(2), p95Ms: +percentile(xs, 0.95).toFixed(2) });

const useText = [
  'import { addNumbers } from "./main";',
  "export const three = addNumbers(1, 2);",
  "export const six = addNumbers(three, three);",
  "export const fixed = three.toFixed(2);",
  "",
].join("\n");
const cases = [
  { bench: "lsp-hover-round-trip", method: "textDocument/hover", position: { line: 1, character: 24 }, extra: {} },
  // After "three.": the number's members.
  { bench: "lsp-completion-member-round-trip", method: "textDocument/completion", position: { line: 3, character: 27 }, extra: { context: { triggerKind: 1 } } },
  // At an expression's start: every global the program sees, a large answer.
  { bench: "lsp-completion-global-round-trip", method: "textDocument/completion", position: { line: 1, character: 21 }, extra: { context: { triggerKind: 1 } } },
];

// ---- the direct stdio client ----------------------------------------------------------------

function stdioClient(command, args, cwd) {
  const child = spawn(command, args, { cwd, stdio: ["pipe", "pipe", "ignore"] });
  const pending = new Map();
  let nextId = 0;
  let buffer = Buffer.alloc(0);
  const write = (msg) => {
    const body = Buffer.from(JSON.stringify(msg), "utf8");
    child.stdin.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`, "ascii"), body]));
  };
  // What the server asks of its client gets the answers the page's transport gives.
  const answer = (msg) => {
    if (msg.method === "workspace/configuration") return { result: (msg.params?.items ?? []).map(() => null) };
    return { result: null };
  };
  child.stdout.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const length = Number(/Content-Length:\s*(\d+)/i.exec(buffer.subarray(0, end).toString("ascii"))?.[1]);
      if (buffer.length < end + 4 + length) return;
      const msg = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString("utf8"));
      buffer = buffer.subarray(end + 4 + length);
      if (msg.method && msg.id !== undefined) write({ jsonrpc: "2.0", id: msg.id, ...answer(msg) });
      else if (msg.method === undefined && pending.has(msg.id)) {
        pending.get(msg.id)(msg);
        pending.delete(msg.id);
      }
    }
  });
  const request = (method, params) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, (msg) => (msg.error ? reject(new Error(msg.error.message)) : resolve(msg.result ?? null)));
      write({ jsonrpc: "2.0", id, method, params });
    });
  const notify = (method, params) => write({ jsonrpc: "2.0", method, params });
  return { request, notify, kill: () => child.kill("SIGKILL") };
}

async function timed(client, uri, { method, position, extra }, count) {
  const params = { textDocument: { uri }, position, ...extra };
  const times = [];
  const fine = [];
  const cycles = [];
  let answerChars = 0;
  const first = performance.now();
  let previous = null;
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    if (previous !== null) cycles.push(start - previous);
    previous = start;
    const answer = await client.request(method, params);
    const end = performance.now();
    // The page's clock: whole ms.
    times.push(Math.floor(end) - Math.floor(start));
    fine.push(end - start);
    if (i === count - 1) answerChars = JSON.stringify(answer ?? null).length;
  }
  return { times, fine, cycles, answerChars, spanMs: performance.now() - first };
}

// ---- the hops -----------------------------------------------------------------------------

// The hops of each request, in order, from one request's call to the next one's; a side
// without a mark (the bare web view has no handler thread) leaves its hop out.
const ROAD = ["lspcall", "lspsend", "lspwritten", "lspread", "eval"];
const readTrace = (file) => {
  try {
    return readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((line) => line.split(" ")).map(([hop, at]) => [hop, Number(at)]);
  } catch {
    return [];
  }
};
// Whether both times lie in one of a side's rounds ([start, end] in wall-clock µs): a round's
// last request has no next call of its own.
const sameRound = (windows, a, b) => windows.some(([from, to]) => a >= from && b <= to);
// The round trips of one side's requests in ms: from each call to the next within a round.
function cycleTimes(marks, windows) {
  const calls = marks.filter(([hop]) => hop === "lspcall").map(([, at]) => at).sort((a, b) => a - b);
  const out = [];
  for (let k = 0; k + 1 < calls.length; k += 1) if (sameRound(windows, calls[k], calls[k + 1])) out.push((calls[k + 1] - calls[k]) / 1000);
  return out;
}
function hopMedians(marks, windows) {
  const seen = [...marks].sort((a, b) => a[1] - b[1]);
  const calls = seen.map(([hop], i) => (hop === "lspcall" ? i : -1)).filter((i) => i >= 0);
  const gaps = {};
  for (let k = 0; k + 1 < calls.length; k += 1) {
    const cycle = seen.slice(calls[k], calls[k + 1]);
    const next = seen[calls[k + 1]][1];
    if (!sameRound(windows, cycle[0][1], next)) continue;
    let at = cycle[0][1];
    const times = [["lspcall", at]];
    for (const hop of ROAD.slice(1)) {
      const found = cycle.find(([name, t]) => name === hop && t >= at);
      if (found) times.push([hop, (at = found[1])]);
    }
    if (times.at(-1)[0] !== "eval") continue;
    times.push(["next call", next]);
    for (let j = 1; j < times.length; j += 1) (gaps[`${times[j - 1][0]} → ${times[j][0]}`] ??= []).push(times[j][1] - times[j - 1][1]);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return Object.fromEntries(Object.entries(gaps).map(([hop, xs]) => [hop, median(xs)]));
}

// ---- the bare web view --------------------------------------------------------------------

function compileBare(work) {
  const binary = join(work, "bare_lsp_webview");
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"]).toString().trim().split(/\s+/);
  execFileSync("cc", ["-O2", "-o", binary, join(source, "bench", "bare_lsp_webview.c"), ...flags]);
  return binary;
}

// The bare page's client: `call(body)` runs `body` as an async function in its page and answers
// its value; `request`, `notify` and `roundTrips` are the page's own.
async function bareClient(binary, display, command, args, cwd) {
  const child = spawn(binary, [cwd, command, ...args], {
    env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: "" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = [];
  let text = "";
  let ended = null;
  child.on("exit", (code) => {
    ended = new Error(`the bare web view exited with ${code}`);
    for (const w of waiting.splice(0)) w.reject(ended);
  });
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let end; (end = text.indexOf("\n")) >= 0; ) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      waiting.shift()?.resolve(line);
    }
  });
  const nextLine = () => new Promise((resolve, reject) => (ended ? reject(ended) : waiting.push({ resolve, reject })));
  const ready = await nextLine();
  if (ready !== "ready") throw new Error(`the bare web view said ${ready}`);
  const call = async (body) => {
    const line = nextLine();
    child.stdin.write(`${body}\n`);
    const value = JSON.parse(await line);
    if (value && typeof value === "object" && "error" in value && Object.keys(value).length === 1) throw new Error(value.error);
    return value;
  };
  const literal = (value) => JSON.stringify(value ?? null);
  return {
    request: (method, params) => call(`return await request(${literal(method)}, ${literal(params)});`),
    notify: (method, params) => call(`notify(${literal(method)}, ${literal(params)});`),
    roundTrips: (uri, { method, position, extra }, count) =>
      call(`return await roundTrips(${literal(method)}, ${literal({ textDocument: { uri }, position, ...extra })}, ${count});`),
    kill: () => child.kill("SIGKILL"),
  };
}

// ---- the run --------------------------------------------------------------------------------

let project = null;
const work = mkdtempSync(join(tmpdir(), "torvanel-lsp-bench-"));
const traces = { ours: join(work, "ours.trace"), bare: join(work, "bare.trace") };
process.env.TORVANEL_HOP_TRACE = traces.ours;
process.env.BARE_LSP_TRACE = traces.bare;
const page = await openBenchPage(
  () => typeof window.__torvanelTest?.views?.lspBench === "function" && typeof window.__torvanelTest?.hydrated === "function",
  "the test handle",
  (home) => {
    project = join(home, "proj");
    mkdirSync(project, { recursive: true });
    writeFileSync(join(project, "package.json"), '{ "name": "proj", "private": true }\n');
    writeFileSync(join(project, "tsconfig.json"), '{ "compilerOptions": { "strict": true, "noEmit": true } }\n');
    writeFileSync(
      join(project, "main.ts"),
      "/**\n * Adds **two** numbers.\n */\nexport function addNumbers(a: number, b: number): number {\n  return a + b;\n}\n",
    );
    writeFileSync(join(project, "use.ts"), useText);
    return project;
  },
).catch((error) => {
  rmSync(work, { recursive: true, force: true });
  throw error;
});
const bench = (name, ...args) => page.call(async (t, name, args) => (await t.views.lspBench())[name](...args), name, args);
let direct = null;
let bare = null;
try {
  const bareBinary = compileBare(work);
  await page.call((t) => t.hydrated());
  const path = join(project, "use.ts");
  const opened = await bench("openSession", path, useText, "typescript");
  // The page's handshake and document, sent by each peer.
  const handshake = async (client) => {
    await client.request("initialize", {
      capabilities: opened.capabilities,
      initializationOptions: opened.initializationOptions,
      processId: process.pid,
      rootUri: `file://${opened.root}`,
      workspaceFolders: [{ uri: `file://${opened.root}`, name: "proj" }],
    });
    await client.notify("initialized", {});
    await client.notify("textDocument/didOpen", { textDocument: { uri: opened.uri, languageId: opened.languageId, text: useText, version: 0 } });
  };
  direct = stdioClient(opened.command, opened.args, opened.root);
  await handshake(direct);
  bare = await bareClient(bareBinary, page.xvfb.display, opened.command, opened.args, opened.root);
  await handshake(bare);

  for (const c of cases) {
    // The project loads on the first requests: they are left out on both sides.
    await bench("roundTrips", c.method, c.position, c.extra, warmup);
    await bare.roundTrips(opened.uri, c, warmup);
    await timed(direct, opened.uri, c, warmup);
    const ours = [];
    const floor = [];
    const peer = [];
    const peerFine = [];
    const per = Math.ceil(requests / rounds);
    const peerCycles = [];
    const sizes = {};
    const spans = { ours: 0, bare: 0, peer: 0 };
    const windows = { ours: [], bare: [] };
    const inWindow = async (list, run) => {
      const from = Date.now() * 1000;
      const value = await run();
      list.push([from, Date.now() * 1000]);
      return value;
    };
    for (let r = 0; r < rounds; r += 1) {
      const a = await inWindow(windows.ours, () => bench("roundTrips", c.method, c.position, c.extra, per));
      const f = await inWindow(windows.bare, () => bare.roundTrips(opened.uri, c, per));
      const b = await timed(direct, opened.uri, c, per);
      peerCycles.push(...b.cycles);
      ours.push(...a.times);
      floor.push(...f.times);
      peer.push(...b.times);
      peerFine.push(...b.fine);
      spans.ours += a.spanMs;
      spans.bare += f.spanMs;
      spans.peer += b.spanMs;
      sizes.ours = a.answerChars;
      sizes.bare = f.answerChars;
      sizes.peer = b.answerChars;
    }
    // The page's clock counts whole ms: the mean over each side's whole runs is the finer figure.
    const o = { ...summary(ours), meanMs: +(spans.ours / ours.length).toFixed(2) };
    const w = { ...summary(floor), meanMs: +(spans.bare / floor.length).toFixed(2) };
    const p = { ...summary(peer), meanMs: +(spans.peer / peer.length).toFixed(2), fineP50Ms: +percentile(peerFine, 0.5).toFixed(2) };
    // The app writes its marks out within 50 ms of making them.
    await new Promise((resolve) => setTimeout(resolve, 150));
    const marks = { ours: readTrace(traces.ours), bare: readTrace(traces.bare) };
    const median = (xs) => +percentile(xs, 0.5).toFixed(3);
    const cycle = {
      ours: median(cycleTimes(marks.ours, windows.ours)),
      bare: median(cycleTimes(marks.bare, windows.bare)),
      peer: median(peerCycles),
    };
    // Ours and the bare web view, each against the stdio client.
    const ratio = (a, b) => +(a / b).toFixed(2);
    const ratios = {
      roundTripP50Ms: cycle,
      roundTripP50Ratio: ratio(cycle.ours, cycle.peer),
      bareRoundTripP50Ratio: ratio(cycle.bare, cycle.peer),
      p50Ratio: ratio(o.p50Ms, p.p50Ms),
      meanRatio: ratio(o.meanMs, p.meanMs),
      bareP50Ratio: ratio(w.p50Ms, p.p50Ms),
      bareMeanRatio: ratio(w.meanMs, p.meanMs),
    };
    console.log(JSON.stringify({ bench: c.bench, requests: ours.length, answerChars: sizes, ours: o, bare: w, peer: p, ...ratios }));
    if (hops) {
      const hopsUs = { ours: hopMedians(marks.ours, windows.ours), bare: hopMedians(marks.bare, windows.bare) };
      console.log(JSON.stringify({ bench: `${c.bench}-hops`, medianUs: hopsUs }));
    }
  }
  await bench("closeSession");
} finally {
  direct?.kill();
  bare?.kill();
  rmSync(work, { recursive: true, force: true });
  await page.close();
}
