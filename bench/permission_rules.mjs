// Permission rule checks in the real page: the engine's decision (rule check and decision
// table) over 1,000 rules and 10,000 commands of up to 4 KiB, against the same inputs matched
// with the bare glob library in the same page and run. Prints one JSON line per run and the
// medians.
//   node bench/permission_rules.mjs [--build build] [--runs 3] [--rules 1000] [--targets 10000]
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { harness } from "./terminal_app.mjs";

const { inPage, startDriver, startSession, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const runs = option("--runs", 3);
const rules = option("--rules", 1000);
const targets = option("--targets", 10000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const xvfb = await startXvfb();
const home = tempHome();
mkdirSync(join(home.home, "project"));
const driver = await startDriver(xvfb.display, home.env);
const browser = await startSession(driver, [join(home.home, "project")]);
const results = [];
try {
  await browser.setTimeout({ script: 900000 });
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.benchPermissionRules)) === "function", "the test handle", 30000);
  for (let i = 0; i < runs; i++) {
    const r = await inPage(browser, (t, options) => t.chat.benchPermissionRules(options), { rules, targets, seed: 42 + i });
    if (r.failed) throw new Error(r.failed);
    console.log(JSON.stringify(r.ok));
    results.push(r.ok);
  }
  console.log(
    JSON.stringify({
      median: {
        engineP99Ms: median(results.map((r) => r.engine.p99Ms)),
        engineTotalMs: median(results.map((r) => r.engine.totalMs)),
        bareTotalMs: median(results.map((r) => r.bare.totalMs)),
        ratio: median(results.map((r) => r.ratio)),
      },
    }),
  );
} finally {
  await browser.deleteSession().catch(() => {});
  driver.stop();
  xvfb.stop();
  home.remove();
}
