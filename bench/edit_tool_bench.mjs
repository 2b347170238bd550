// The page's edit_file on a 5 MB file. The edit engine (one exact one-line replacement) and the
// revision hash in the real web view against the same module bundled for Node; and the whole
// tool call through the bridge (read, engine, write) against the back end's own edit_file run
// through harness_execute_tool on the same file, both called from the page. Medians of --runs.
// Targets: the edit under 100 ms, the hash at least 100 MB/s.
//   node bench/edit_tool_bench.mjs [--mb 5] [--runs 9]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { openBenchPage } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const mb = option("--mb", 5);
const runs = option("--runs", 9);
const codeUnits = mb * 1048576;
const ui = join(import.meta.dirname, "..", "ui");

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const round = (x) => Math.round(x * 10) / 10;
const shown = (f) => ({ ...f, editMs: round(f.editMs), hashMBps: Math.round(f.hashMBps) });

// The same module under Node.
async function loadNodeBench() {
  const dir = mkdtempSync(join(tmpdir(), "edit-bench-"));
  try {
    const bundle = join(dir, "editBench.mjs");
    execFileSync(join(ui, "node_modules/.bin/esbuild"), [join(ui, "src/features/chat/engine/tools/editBench.ts"), "--bundle", "--format=esm", "--platform=node", `--outfile=${bundle}`], {
      stdio: "ignore",
    });
    return await import(pathToFileURL(bundle).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const bench = await loadNodeBench();
let home = null;
const page = await openBenchPage(
  () => typeof window.__torvanelTest?.chat?.editBench === "function" && typeof window.__torvanelTest?.native === "object",
  "the chat's test handle",
  (h) => (home = h),
);
try {
  const node = bench.benchEditEngine(codeUnits, runs);
  const inPage = await page.call(async (t, n, runs) => (await t.chat.editBench()).benchEditEngine(n, runs), codeUnits, runs);

  // The whole call on a real file; each run turns the target line into the other form.
  const project = join(home, "edit-bench");
  mkdirSync(project, { recursive: true });
  const file = join(project, "big.ts");
  writeFileSync(file, bench.benchText(codeUnits));
  const forms = [bench.BENCH_TARGET, bench.BENCH_REPLACEMENT];
  const pageMs = [];
  const backendMs = [];
  for (let i = 0; i < runs * 2; i++) {
    const [from, to] = [forms[i % 2], forms[(i + 1) % 2]];
    const pageSide = i % 4 < 2;
    const took = await page.call(
      async (t, root, from, to, pageSide) => {
        const args = { path: "big.ts", old_string: from, new_string: to };
        const t0 = performance.now();
        const r = pageSide
          ? await t.chat.tools.execute({ tool: "edit_file", args, workspaceRoot: root, cwd: root, sessionId: null, callId: "bench" })
          : await t.native.harnessExecuteTool(undefined, undefined, "edit_file", args, root, "workspace-write", "full");
        const ms = performance.now() - t0;
        if (!r?.success) throw new Error(`edit_file failed: ${JSON.stringify(r).slice(0, 300)}`);
        return ms;
      },
      project,
      from,
      to,
      pageSide,
    );
    if (!readFileSync(file, "utf8").includes(to)) throw new Error("the file was not edited");
    (pageSide ? pageMs : backendMs).push(took);
  }
  // What moving the file alone costs: the page's read and write of it through the bridge.
  const bridgeMs = [];
  for (let i = 0; i < runs; i++) {
    bridgeMs.push(
      await page.call(async (t, path) => {
        const t0 = performance.now();
        const read = await t.native.readFile(path);
        await t.native.writeFile(path, read.content, "agent");
        return performance.now() - t0;
      }, file),
    );
  }
  console.log(
    JSON.stringify({
      bench: `edit_file-${mb}MB`,
      engine: { page: shown(inPage), node: shown(node), ratio: round(inPage.editMs / node.editMs) },
      toolCall: { pageMs: round(median(pageMs)), backendMs: round(median(backendMs)), ratio: round(median(pageMs) / median(backendMs)), bridgeReadWriteMs: round(median(bridgeMs)) },
      targets: { editMs: 100, hashMBps: 100 },
    }),
  );
} finally {
  await page.close();
}
