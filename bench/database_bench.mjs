// The workspace database in the real page against the same PGlite version under Node in the
// same run: one statement inserting 10,000 rows and a SELECT of them back; and the studio's
// grid of 500 rows sorted and searched against a plain table of the same rows in the page.
//   node bench/database_bench.mjs [--rows 10000]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { openBenchPage } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const rows = argv.includes("--rows") ? Number(argv[argv.indexOf("--rows") + 1]) : 10000;
const ui = join(import.meta.dirname, "..", "ui");
const require = createRequire(join(ui, "package.json"));
const pgliteDir = join(ui, "node_modules", "@electric-sql", "pglite");
const pgliteVersion = JSON.parse(readFileSync(join(pgliteDir, "package.json"), "utf8")).version;

// The same statements the page runs, on the engine alone.
async function nodeRun() {
  const { PGlite } = await import(pathToFileURL(require.resolve("@electric-sql/pglite")).href);
  const values = Array.from({ length: rows }, (_, i) => `(${i}, 'name ${i}', ${(i * 7) % 1000}.5)`);
  const started = performance.now();
  const db = new PGlite("memory://");
  await db.waitReady;
  const t0 = performance.now();
  await db.exec(`CREATE TABLE bench_rows (id int primary key, name text, price numeric)`);
  await db.query(`INSERT INTO bench_rows VALUES ${values.join(", ")}`);
  const t1 = performance.now();
  const back = await db.query("SELECT * FROM bench_rows ORDER BY id");
  const t2 = performance.now();
  await db.close();
  return { startMs: t0 - started, insertMs: t1 - t0, selectMs: t2 - t1, selected: back.rows.length };
}

const page = await openBenchPage(() => typeof window.__torvanelTest?.views === "object", "the views' test handle");
try {
  const inPage = await page.call(async (t, n) => (await t.views.databaseBench()).benchInsertSelect(n), rows);
  const engine = await page.call(async (t, n) => (await t.views.databaseBench()).benchEngine(n), rows);
  const node = await nodeRun();
  const total = (r) => r.insertMs + r.selectMs;
  console.log(
    JSON.stringify({
      bench: `executeSql-${rows}-rows`,
      pglite: pgliteVersion,
      page: inPage,
      pageEngine: engine,
      node,
      ratio: total(inPage) / total(node),
      startRatio: inPage.startMs / node.startMs,
    }),
  );
  const grid = await page.call(async (t) => (await t.views.databaseBench()).benchGrid(500));
  console.log(JSON.stringify({ bench: "studio-grid-500-rows", ...grid }));
} finally {
  await page.close();
}
