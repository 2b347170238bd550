// Hover and completion round trips of the editor's language client in the real page (its
// channel, the back end's session and typescript-language-server) against a stdio client of the
// same server written here, in the same run on the same small project: the same handshake, the
// same document and the same requests, one after another, in alternating rounds of two
// requests so that both sides see the same machine (the load of a shared machine shifts
// within seconds). Each request is timed from its send to its parsed answer: p50 and
// p95, and the mean over whole runs. The page's clock counts whole ms, so the stdio client's
// requests are also timed on a clock cut to whole ms, and both sides' p50 is the median of
// those whole-ms times interpolated within its ms (its fine p50 is shown beside).
//   node bench/lsp_roundtrip_bench.mjs [--requests 60] [--rounds 30]
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openBenchPage } from "./page_bench.mjs";
import { source } from "./terminal_app.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => Number(argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const requests = option("--requests", 60);
const rounds = Math.max(1, option("--rounds", 30));
const warmup = 5;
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
  let answerChars = 0;
  const first = performance.now();
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    const answer = await client.request(method, params);
    const end = performance.now();
    // The page's clock: whole ms.
    times.push(Math.floor(end) - Math.floor(start));
    fine.push(end - start);
    if (i === count - 1) answerChars = JSON.stringify(answer ?? null).length;
  }
  return { times, fine, answerChars, spanMs: performance.now() - first };
}

// ---- the run --------------------------------------------------------------------------------

let project = null;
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
);
const bench = (name, ...args) => page.call(async (t, name, args) => (await t.views.lspBench())[name](...args), name, args);
let direct = null;
try {
  await page.call((t) => t.hydrated());
  const path = join(project, "use.ts");
  const opened = await bench("openSession", path, useText, "typescript");
  direct = stdioClient(opened.command, opened.args, opened.root);
  await direct.request("initialize", {
    capabilities: opened.capabilities,
    initializationOptions: opened.initializationOptions,
    processId: process.pid,
    rootUri: `file://${opened.root}`,
    workspaceFolders: [{ uri: `file://${opened.root}`, name: "proj" }],
  });
  direct.notify("initialized", {});
  direct.notify("textDocument/didOpen", { textDocument: { uri: opened.uri, languageId: opened.languageId, text: useText, version: 0 } });

  for (const c of cases) {
    // The project loads on the first requests: they are left out on both sides.
    await bench("roundTrips", c.method, c.position, c.extra, warmup);
    await timed(direct, opened.uri, c, warmup);
    const ours = [];
    const peer = [];
    const peerFine = [];
    const per = Math.ceil(requests / rounds);
    const sizes = {};
    const spans = { ours: 0, peer: 0 };
    for (let r = 0; r < rounds; r += 1) {
      const a = await bench("roundTrips", c.method, c.position, c.extra, per);
      const b = await timed(direct, opened.uri, c, per);
      ours.push(...a.times);
      peer.push(...b.times);
      peerFine.push(...b.fine);
      spans.ours += a.spanMs;
      spans.peer += b.spanMs;
      sizes.ours = a.answerChars;
      sizes.peer = b.answerChars;
    }
    // The page's clock counts whole ms: the mean over each side's whole runs is the finer figure.
    const o = { ...summary(ours), meanMs: +(spans.ours / ours.length).toFixed(2) };
    const p = { ...summary(peer), meanMs: +(spans.peer / peer.length).toFixed(2), fineP50Ms: +percentile(peerFine, 0.5).toFixed(2) };
    const ratios = { p50Ratio: +(o.p50Ms / p.p50Ms).toFixed(2), meanRatio: +(o.meanMs / p.meanMs).toFixed(2) };
    console.log(JSON.stringify({ bench: c.bench, requests: ours.length, answerChars: sizes, ours: o, peer: p, ...ratios }));
  }
  await bench("closeSession");
} finally {
  direct?.kill();
  await page.close();
}
