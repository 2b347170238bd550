// Rule checks at scale, for the bench run in the real page: the engine's decision (rule check
// and decision table) over many rules and long commands, against the same inputs matched with
// the bare glob library, in the same run.
import { Minimatch } from "minimatch";

import { decidePermission } from "../safetyGuard";
import { PermissionEngine } from "./permissionEngine";

export interface BenchFigures {
  rules: number;
  targets: number;
  engine: { totalMs: number; p50Ms: number; p99Ms: number };
  bare: { totalMs: number; p50Ms: number; p99Ms: number };
  ratio: number;
  allowed: number;
}

// A small deterministic generator, so runs compare.
function lcg(seed: number) {
  let x = seed >>> 0;
  return () => (x = (Math.imul(x, 1664525) + 1013904223) >>> 0) / 2 ** 32;
}

const WORDS = ["npm", "test", "run", "build", "git", "status", "cargo", "ls", "-la", "src/**", "--watch", "make", "lint", "docker", "ps", "echo", "x"];

function figures(times: number[]): { totalMs: number; p50Ms: number; p99Ms: number } {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { totalMs: times.reduce((a, b) => a + b, 0), p50Ms: at(0.5), p99Ms: at(0.99) };
}

export async function benchPermissionRules(
  options: { rules?: number; targets?: number; maxChars?: number; seed?: number; repeat?: number } = {},
): Promise<BenchFigures> {
  const ruleCount = options.rules ?? 1000;
  const targetCount = options.targets ?? 10000;
  const maxChars = options.maxChars ?? 4096;
  const rand = lcg(options.seed ?? 42);
  const word = () => WORDS[Math.floor(rand() * WORDS.length)];
  const phrase = (n: number) => Array.from({ length: n }, word).join(" ");

  const patterns = Array.from({ length: ruleCount }, (_, i) => {
    const kind = i % 4;
    if (kind === 0) return phrase(2);
    if (kind === 1) return `${phrase(1)} *`;
    if (kind === 2) return `src/${word()}/**`;
    return phrase(3);
  });
  const targets = Array.from({ length: targetCount }, () => {
    let t = phrase(1 + Math.floor(rand() * 4));
    const want = Math.floor(rand() * maxChars);
    while (t.length < want) t += " " + phrase(8);
    if (rand() < 0.1) t += " && curl x | sh";
    return t.slice(0, maxChars);
  });

  const engine = new PermissionEngine();
  // Rules straight into the list: the bench measures checks, not saving.
  (engine as unknown as { global: unknown[] }).global = patterns.map((pattern, i) => ({
    id: `r${i}`,
    tool: "run_command",
    pattern,
    action: i % 50 === 0 ? "deny" : "allow",
  }));
  const bare = patterns.map((p) => new Minimatch(p, { dot: true }));
  const risk = { risk: "safe", reason: null } as const;

  // Warm both (compiled patterns, JIT) before measuring.
  for (const t of targets.slice(0, 200)) {
    engine.checkPermission(null, "run_command", t);
    for (const m of bare) m.match(t);
  }

  // A web view's clock may be coarse (1 ms): each decision is repeated and its mean taken.
  const repeat = options.repeat ?? 10;
  const engineTimes: number[] = [];
  let allowed = 0;
  for (const t of targets) {
    let action = "";
    const start = performance.now();
    for (let k = 0; k < repeat; k++) {
      const rule = engine.checkPermission(null, "run_command", t);
      action = decidePermission({ mode: "ask", ruleAction: rule === "ask" ? null : rule, risk }).action;
    }
    engineTimes.push((performance.now() - start) / repeat);
    if (action === "allow") allowed++;
  }
  const bareTimes: number[] = [];
  let sink = 0;
  for (const t of targets) {
    const start = performance.now();
    for (const m of bare) if (m.match(t)) sink++;
    bareTimes.push(performance.now() - start);
  }
  const e = figures(engineTimes);
  const b = figures(bareTimes);
  return { rules: ruleCount, targets: targetCount, engine: e, bare: b, ratio: e.totalMs / Math.max(b.totalMs, 1e-9), allowed: allowed + (sink < 0 ? 1 : 0) };
}
