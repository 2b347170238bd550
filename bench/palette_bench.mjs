// The command palette in the real page with 200 spaces (about 230 items): from a keystroke in
// its input to the list's next DOM mutation, median and p95, against a plain list of the same
// titles filtered with `includes` in the same web view, same run.
//   node bench/palette_bench.mjs [--spaces 200]
import { timeKeystrokes, typedTerms } from "./keystroke_timing.mjs";
import { harness } from "./terminal_app.mjs";

const { closeAll, openApp, pageValue, startDriver, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const spaces = argv.includes("--spaces") ? Number(argv[argv.indexOf("--spaces") + 1]) : 200;

const xvfb = await startXvfb();
const home = tempHome();
const driver = await startDriver(xvfb.display, home.env);
let browser;
try {
  browser = await openApp(driver, home.home);
  await browser.setTimeout({ script: 600000 });
  await pageValue(
    browser,
    (t, n) => {
      const s = t.workbench.spaces.getState();
      for (let i = 0; i < n; i++) s.create({ name: `Project ${i} ${["alpha", "beta", "gamma", "delta"][i % 4]}`, root: null });
    },
    spaces,
  );
  await browser.execute(() => window.dispatchEvent(new CustomEvent("torvanel:ui-action", { detail: { action: "open-palette" } })));
  await until(() => browser.execute(() => !!document.getElementById("torvanel-command-palette-input")), "the palette", 20000);
  const items = await browser.execute(() => document.querySelectorAll("[data-command-palette] [cmdk-item]").length);
  const terms = typedTerms(["proj 1", "gamma", "nt", "switch beta", "split"]);
  const timed = (inputSel, listSel, sequence) => timeKeystrokes(browser, inputSel, listSel, sequence, 500);
  const palette = await timed("#torvanel-command-palette-input", "[data-command-palette] [cmdk-list]", terms);
  await browser.execute(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  // The plain list: the palette's titles, filtered with `includes` and redrawn on each input.
  await browser.execute((n) => {
    const titles = [];
    for (let i = 0; i < n; i++) titles.push(`Switch to Project ${i} ${["alpha", "beta", "gamma", "delta"][i % 4]}`);
    for (let i = 0; i < 30; i++) titles.push(`Command ${i}`);
    const box = document.createElement("div");
    box.id = "bench-plain";
    box.innerHTML = '<input id="bench-plain-input"><div id="bench-plain-list"></div>';
    document.body.append(box);
    const list = box.querySelector("#bench-plain-list");
    const draw = (q) => {
      const frag = document.createDocumentFragment();
      for (const t of titles)
        if (t.toLowerCase().includes(q.toLowerCase())) {
          const row = document.createElement("div");
          row.textContent = t;
          frag.append(row);
        }
      list.replaceChildren(frag);
    };
    box.querySelector("input").addEventListener("input", (e) => draw(e.target.value));
    draw("");
  }, spaces);
  const plain = await timed("#bench-plain-input", "#bench-plain-list", terms);
  // Only the keystrokes that changed both lists are compared.
  const both = terms.map((_, i) => i).filter((i) => palette[i] !== null && plain[i] !== null);
  const stat = (all) => {
    const xs = both.map((i) => all[i]);
    const s = [...xs].sort((a, b) => a - b);
    return { median: Number(s[Math.floor(s.length / 2)].toFixed(2)), p95: Number(s[Math.floor(s.length * 0.95)].toFixed(2)) };
  };
  const a = stat(palette);
  const b = stat(plain);
  console.log(
    JSON.stringify({
      bench: `palette-commands-${spaces}-spaces`,
      items,
      keystrokes: both.length,
      palette_ms: a,
      plain_list_ms: b,
      ratio_median: Number((a.median / b.median).toFixed(2)),
      ratio_p95: Number((a.p95 / b.p95).toFixed(2)),
    }),
  );
} finally {
  await closeAll({ browser, driver, xvfb, home });
}
