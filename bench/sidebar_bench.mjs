// The chats sidebar in the real page with 2,000 chats grouped by date: its first render, from
// the title bar's toggle to the list's view filled with rows (all of them, or as many as reach
// its bottom edge: the list draws only what is in view) and to the next frame, and a search keystroke,
// from the input event to the list's next DOM mutation; each against a plain list of the same
// titles in the same web view, same run.
//   node bench/sidebar_bench.mjs [--chats 2000] [--rounds 5]
import { timeKeystrokes, typedTerms } from "./keystroke_timing.mjs";
import { harness } from "./terminal_app.mjs";

const { closeAll, openApp, pageValue, startDriver, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const chats = option("--chats", 2000);
const rounds = option("--rounds", 5);

const xvfb = await startXvfb();
const home = tempHome();
const driver = await startDriver(xvfb.display, home.env);
let browser;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const fixed = (x) => Number(x.toFixed(2));
try {
  browser = await openApp(driver, home.home);
  await browser.setTimeout({ script: 600000 });
  // The chats, spread over 60 days and four spaces, straight into the store (the render is what
  // is measured, not the saving); the sidebar grouped by date and folded.
  const titles = await pageValue(
    browser,
    (t, n) => {
      const spaces = t.workbench.spaces.getState();
      const ids = ["alpha", "beta", "gamma", "delta"].map((name) => spaces.create({ name: `Project ${name}`, root: null }).id);
      const words = ["parser", "renderer", "build", "tests", "docs", "release", "cache", "theme"];
      const now = Date.now();
      const made = [];
      for (let i = 0; i < n; i++) {
        const at = now - Math.floor((i / n) * 60 * 24 * 3600 * 1000);
        made.push({ id: `bench-${i}`, title: `Fix the ${words[i % words.length]} issue ${i}`, spaceId: ids[i % ids.length], createdAt: at, updatedAt: at });
      }
      const store = t.chat.store;
      store.setState({ sessions: [...store.getState().sessions, ...made] });
      localStorage.setItem("torvanel-spaces-display-options", JSON.stringify({ groupBy: "date" }));
      return made.map((c) => c.title);
    },
    chats,
  );
  // Folded through the title bar's toggle, as a user folds it; it reads the display options
  // above when it next unfolds.
  await browser.execute(() => document.querySelector('button[aria-label^="Collapse Primary Sidebar"]')?.click());
  await until(() => browser.execute(() => !!document.querySelector('button[aria-label^="Expand Primary Sidebar"]')), "the sidebar folded", 20000);

  // From a click on the title bar's toggle to the sidebar's rows in the DOM and to the next
  // frame; then folded again.
  const sidebarOpen = () =>
    browser.executeAsync(function (n, done) {
      const toggle = document.querySelector('button[aria-label^="Expand Primary Sidebar"]');
      const out = {};
      const t0 = performance.now();
      const filled = () => {
        const rows = document.querySelectorAll("[data-chats-sidebar] [data-chat-row]");
        if (rows.length >= n) return true;
        const list = document.querySelector("[data-chats-sidebar] .tv-sidebar-list");
        return rows.length > 0 && !!list && rows[rows.length - 1].getBoundingClientRect().bottom >= list.getBoundingClientRect().bottom;
      };
      const observer = new MutationObserver(() => {
        if (!filled()) return;
        observer.disconnect();
        out.dom = performance.now() - t0;
        requestAnimationFrame(() =>
          setTimeout(() => {
            out.frame = performance.now() - t0;
            document.querySelector('button[aria-label^="Collapse Primary Sidebar"]').click();
            setTimeout(() => done(out), 300);
          }, 0),
        );
      });
      observer.observe(document.body, { childList: true, subtree: true });
      toggle.click();
    }, chats);
  // The plain list: the titles as rows in a column of the sidebar's width.
  const plainOpen = () =>
    browser.executeAsync(function (titles, done) {
      const out = {};
      const t0 = performance.now();
      const box = document.createElement("div");
      box.id = "bench-plain";
      box.style.cssText = "position:fixed;left:0;top:40px;bottom:0;width:248px;overflow:auto;background:#111;z-index:50";
      box.innerHTML = '<input id="bench-plain-input"><div id="bench-plain-list"></div>';
      const list = box.querySelector("#bench-plain-list");
      for (const t of titles) {
        const row = document.createElement("div");
        row.textContent = t;
        list.append(row);
      }
      const observer = new MutationObserver(() => {
        observer.disconnect();
        out.dom = performance.now() - t0;
        requestAnimationFrame(() =>
          setTimeout(() => {
            out.frame = performance.now() - t0;
            box.remove();
            setTimeout(() => done(out), 300);
          }, 0),
        );
      });
      observer.observe(document.body, { childList: true });
      document.body.append(box);
    }, titles);
  const opens = { sidebar: [], plain: [] };
  for (let r = 0; r < rounds; r++) {
    opens.sidebar.push(await sidebarOpen());
    opens.plain.push(await plainOpen());
  }

  const terms = typedTerms(["parser 1", "issue 19", "build", "alpha", "tests 7"]);
  const timed = (inputSel, listSel, sequence) => timeKeystrokes(browser, inputSel, listSel, sequence, 1000);
  await browser.execute(() => document.querySelector('button[aria-label^="Expand Primary Sidebar"]').click());
  await until(() => browser.execute(() => document.querySelectorAll("[data-chats-sidebar] [data-chat-row]").length > 0), "the sidebar open", 20000);
  const sidebarKeys = await timed("[data-chats-sidebar] .tv-sidebar-search input", "[data-chats-sidebar] .tv-sidebar-list", terms);
  await browser.execute(() => document.querySelector('button[aria-label^="Collapse Primary Sidebar"]').click());
  await browser.execute((titles) => {
    const box = document.createElement("div");
    box.id = "bench-plain";
    box.style.cssText = "position:fixed;left:0;top:40px;bottom:0;width:248px;overflow:auto;background:#111;z-index:50";
    box.innerHTML = '<input id="bench-plain-input"><div id="bench-plain-list"></div>';
    document.body.append(box);
    const list = box.querySelector("#bench-plain-list");
    const draw = (q) => {
      const frag = document.createDocumentFragment();
      for (const t of titles)
        if (t.toLowerCase().includes(q.trim().toLowerCase())) {
          const row = document.createElement("div");
          row.textContent = t;
          frag.append(row);
        }
      list.replaceChildren(frag);
    };
    box.querySelector("input").addEventListener("input", (e) => draw(e.target.value));
    draw("");
  }, titles);
  const plainKeys = await timed("#bench-plain-input", "#bench-plain-list", terms);
  const both = terms.map((_, i) => i).filter((i) => sidebarKeys[i] !== null && plainKeys[i] !== null);
  const keys = (all) => ({ median: fixed(median(both.map((i) => all[i]))), p95: fixed(p95(both.map((i) => all[i]))) });
  const firstRender = (all, what) => fixed(median(all.map((o) => o[what])));
  const a = { dom: firstRender(opens.sidebar, "dom"), frame: firstRender(opens.sidebar, "frame") };
  const b = { dom: firstRender(opens.plain, "dom"), frame: firstRender(opens.plain, "frame") };
  const ka = keys(sidebarKeys);
  const kb = keys(plainKeys);
  console.log(
    JSON.stringify({
      bench: `sidebar-${chats}-chats-by-date`,
      rounds,
      first_render_ms: { sidebar: a, plain_list: b, ratio_dom: fixed(a.dom / b.dom), ratio_frame: fixed(a.frame / b.frame) },
      keystrokes: both.length,
      search_keystroke_ms: { sidebar: ka, plain_list: kb, ratio_median: fixed(ka.median / kb.median), ratio_p95: fixed(ka.p95 / kb.p95) },
      runs: { sidebar: opens.sidebar.map((o) => fixed(o.frame)), plain: opens.plain.map((o) => fixed(o.frame)) },
    }),
  );
} finally {
  await closeAll({ browser, driver, xvfb, home });
}
