// The edit engine at file scale, for the bench that runs this module in the real page and,
// bundled, under Node in the same run: one exact one-line replacement in a text of a given size,
// and the revision hash over it.
import { contentRevision } from "../../../../platform/ids";
import { applyEdit } from "./editEngine";

export const BENCH_TARGET = "export const target = 'alpha';";
export const BENCH_REPLACEMENT = "export const target = 'beta';";

// A source-like text of at least `codeUnits` code units with `BENCH_TARGET` once in its middle.
export function benchText(codeUnits: number): string {
  const lines: string[] = [];
  let length = 0;
  for (let i = 0; length < codeUnits; i++) {
    const line = `export const value${i} = compute(${i}, "${"x".repeat(i % 40)}");`;
    lines.push(line);
    length += line.length + 1;
  }
  lines.splice(lines.length >> 1, 0, BENCH_TARGET);
  return lines.join("\n") + "\n";
}

export interface EngineFigures {
  codeUnits: number;
  strategy: string;
  editMs: number;
  hashMBps: number;
}

// Medians of `runs` runs; a megabyte is 1,048,576 code units (the text is ASCII).
export function benchEditEngine(codeUnits: number, runs: number): EngineFigures {
  const text = benchText(codeUnits);
  const editMs: number[] = [];
  const hashMs: number[] = [];
  let strategy = "";
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const r = applyEdit({ path: "big.ts", content: text, search: BENCH_TARGET, replace: BENCH_REPLACEMENT, policy: "unique" });
    const t1 = performance.now();
    contentRevision(text);
    const t2 = performance.now();
    if (r.status !== "applied") throw new Error(`the edit did not apply: ${r.message}`);
    strategy = r.strategy;
    editMs.push(t1 - t0);
    hashMs.push(t2 - t1);
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  return { codeUnits: text.length, strategy, editMs: median(editMs), hashMBps: text.length / 1048576 / (median(hashMs) / 1000) };
}
