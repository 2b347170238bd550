// The review views' line diff on two 20,000-line texts with 1 % of the lines changed: time and
// heap growth, against GNU `diff` on the same files (process start included).
//   node --expose-gc bench/line_diff_bench.mjs [--lines 20000]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const argv = process.argv.slice(2);
const lines = argv.includes("--lines") ? Number(argv[argv.indexOf("--lines") + 1]) : 20000;
const dir = mkdtempSync(join(tmpdir(), "line-diff-bench-"));
try {
  // The helper as the page has it, bundled with its `diff` package.
  const bundle = join(dir, "diff.mjs");
  execFileSync(join(root, "ui", "node_modules", ".bin", "esbuild"), [join(root, "ui", "src", "kit", "diff", "diff.ts"), "--bundle", "--format=esm", "--platform=node", `--outfile=${bundle}`], { stdio: "ignore" });
  const { lineDiff } = await import(pathToFileURL(bundle).href);
  const a = Array.from({ length: lines }, (_, i) => `const value${i} = compute(${i}, "${"x".repeat(i % 40)}");`);
  const b = a.map((l, i) => (i % 100 === 37 ? `${l} // changed` : l));
  const oldText = a.join("\n");
  const newText = b.join("\n");
  writeFileSync(join(dir, "a.txt"), oldText + "\n");
  writeFileSync(join(dir, "b.txt"), newText + "\n");
  globalThis.gc?.();
  const heap0 = process.memoryUsage().heapUsed;
  let peak = heap0;
  const watch = setInterval(() => (peak = Math.max(peak, process.memoryUsage().heapUsed)), 1);
  const t0 = performance.now();
  const result = lineDiff(oldText, newText);
  const ms = performance.now() - t0;
  clearInterval(watch);
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  const t1 = performance.now();
  const gnu = spawnSync("diff", [join(dir, "a.txt"), join(dir, "b.txt")], { stdio: "ignore" });
  const gnuMs = performance.now() - t1;
  console.log(
    JSON.stringify({
      bench: `line-diff-${lines}`,
      ms: Math.round(ms),
      heapGrowthMiB: Math.round(((peak - heap0) / 1048576) * 10) / 10,
      additions: result.additions,
      deletions: result.deletions,
      gnuDiffMs: gnu.status === null ? null : Math.round(gnuMs),
      ratio: gnu.status === null ? null : Math.round((ms / gnuMs) * 10) / 10,
    }),
  );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
