// The command palette's content mode ("#") in the real page over the kernel corpus
// (bench/corpus.sh): from the end of its search debounce to the first partial batch of hits in
// the list, against ripgrep printing its first 80 matches of the same pattern, same run.
//   node bench/palette_content_bench.mjs [--pattern EXPORT_SYMBOL_GPL] [--rounds 7]
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";

import { harness } from "./terminal_app.mjs";

const { buildDir, closeAll, openApp, sourceDir, startDriver, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const pattern = option("--pattern", "EXPORT_SYMBOL_GPL");
const rounds = Number(option("--rounds", 7));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fixed = (x) => Number(x.toFixed(2));

// The time ripgrep takes to print `count` matching lines, from its start.
function rgLinesMs(args, count) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn("rg", args, { stdio: ["ignore", "pipe", "ignore"] });
    let lines = 0;
    let done = false;
    const end = () => {
      if (done) return;
      done = true;
      resolve(performance.now() - start);
      child.kill();
    };
    child.stdout.on("data", (chunk) => {
      for (const byte of chunk) if (byte === 10 && ++lines >= count) return end();
    });
    child.on("error", reject);
    child.on("exit", end);
  });
}

const xvfb = await startXvfb();
const home = tempHome();
// Hard links of the corpus outside the checkout, whose .gitignore hides the build folder from
// ripgrep and from the app alike.
const source = spawnSync("bash", [join(sourceDir, "bench/corpus.sh"), buildDir], { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] }).stdout.trim();
const corpus = join(home.home, "linux");
spawnSync("cp", ["-al", source, corpus], { stdio: "inherit" });
const driver = await startDriver(xvfb.display, home.env);
let browser;
try {
  browser = await openApp(driver, corpus);
  await browser.setTimeout({ script: 600000 });
  await browser.execute(() => window.dispatchEvent(new CustomEvent("torvanel:ui-action", { detail: { action: "open-palette" } })));
  await until(() => browser.execute(() => !!document.getElementById("torvanel-command-palette-input")), "the palette", 20000);

  // One search: the term typed at once after "#"; the debounce's end is when its timer's
  // callback starts (the palette's own 140 ms wait), the end is the first hit row in the DOM.
  // The input then goes back to "#" and the search is left to settle.
  const search = (term) =>
    browser.executeAsync(function (term, done) {
      const input = document.getElementById("torvanel-command-palette-input");
      const list = document.querySelector("[data-command-palette] [cmdk-list]");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const type = (text) => {
        setter.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      };
      const plainTimeout = window.setTimeout;
      let debounceEnd = null;
      window.setTimeout = function (fn, ms, ...rest) {
        if (ms === 140 && typeof fn === "function")
          return plainTimeout(() => {
            debounceEnd = performance.now();
            fn(...rest);
          }, ms);
        return plainTimeout(fn, ms, ...rest);
      };
      const observer = new MutationObserver(() => {
        const hits = list.querySelectorAll("[data-palette-hit]").length;
        if (!hits || debounceEnd === null) return;
        observer.disconnect();
        const ms = performance.now() - debounceEnd;
        window.setTimeout = plainTimeout;
        plainTimeout(() => {
          type("#");
          plainTimeout(() => done({ ms, hits }), 1500);
        }, 1500);
      });
      observer.observe(list, { childList: true, subtree: true });
      type(`#${term}`);
    }, term);

  const ours = [];
  const rg = [];
  const rgArgs = ["--line-number", "--no-heading", pattern, corpus];
  // A warm-up of each, so both read the corpus from the page cache.
  await search(pattern);
  await rgLinesMs(rgArgs, 80);
  for (let r = 0; r < rounds; r++) {
    ours.push(await search(pattern));
    rg.push(await rgLinesMs(rgArgs, 80));
  }
  const a = median(ours.map((o) => o.ms));
  const b = median(rg);
  console.log(
    JSON.stringify({
      bench: "palette-content-first-batch",
      corpus: source,
      pattern,
      rounds,
      first_batch_hits: ours[0].hits,
      palette_first_batch_ms: fixed(a),
      rg_first_80_ms: fixed(b),
      ratio: fixed(a / b),
      runs: { palette: ours.map((o) => fixed(o.ms)), rg: rg.map(fixed) },
    }),
  );
} finally {
  await closeAll({ browser, driver, xvfb, home });
}
