// What an idle window costs: the app opened on a folder with the default settings, left
// alone, beside a bare WebKitGTK window showing a static page, under the same Xvfb in the
// same run. For each: 10 s after its window shows, the processor time of the program and of
// every process it started (its WebKit processes, a shell) over 10 s, from /proc, in percent
// of one core, and each process's PSS.
//
//   node bench/idle_cost.mjs [--build DIR] [--settle S] [--span S]
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const { harness, source } = await import("./terminal_app.mjs");
const { startXvfb, tempHome, until, buildDir } = harness;
const settleMs = Number(option("--settle", 10)) * 1000;
const spanMs = Number(option("--span", 10)) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

const work = mkdtempSync(join(tmpdir(), "torvanel-idle-"));
const bare = join(work, "bare_webview");
const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"]).toString().trim().split(/\s+/);
execFileSync("cc", ["-O2", "-o", bare, join(source, "bench", "bare_webview.c"), ...flags]);

// The process and all its descendants, by the parent links in /proc.
function tree(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) for (const [pid, ppid] of parents) if (ppid === all[i]) all.push(pid);
  return all;
}
function sample(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const ticks = Number(fields[11]) + Number(fields[12]);
    const pss = /Pss:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return { name, ticks, pssKb: pss ? Number(pss[1]) : 0 };
  } catch {
    return null;
  }
}

async function idleCost(label, child, env) {
  await until(() => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { env }).toString().trim() || null;
    } catch {
      return null;
    }
  }, `the ${label} window`, 60000);
  await sleep(settleMs);
  const pids = tree(child.pid);
  const first = new Map(pids.map((pid) => [pid, sample(pid)]).filter(([, s]) => s));
  const start = performance.now();
  await sleep(spanMs);
  const seconds = (performance.now() - start) / 1000;
  let total = 0;
  let pss = 0;
  const rows = [];
  for (const [pid, before] of first) {
    const after = sample(pid);
    if (!after) continue;
    const cpu = ((after.ticks - before.ticks) / TICKS / seconds) * 100;
    total += cpu;
    pss += after.pssKb;
    rows.push(`    ${after.name.padEnd(22)} ${cpu.toFixed(1).padStart(6)} %  PSS ${(after.pssKb / 1024).toFixed(1).padStart(7)} MiB`);
  }
  console.log(`${label}: ${total.toFixed(1)} % of one core, PSS ${(pss / 1024).toFixed(1)} MiB`);
  for (const row of rows) console.log(row);
  return { cpu: total, pss };
}

const xvfb = await startXvfb();
const env = { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: "" };
try {
  const base = spawn(bare, ["1280", "800"], { env, stdio: "ignore" });
  let baseline;
  try {
    baseline = await idleCost("bare WebKitGTK window", base, env);
  } finally {
    base.kill("SIGTERM");
  }

  const home = tempHome();
  writeFileSync(join(home.home, ".local/share/app.torvanel/torvanel-settings.json"), "{}");
  const project = join(home.home, "project");
  mkdirSync(project);
  const app = spawn(join(buildDir, "torvanel"), [project], { env: { ...env, ...home.env, SHELL: "/bin/bash" }, stdio: "ignore" });
  try {
    const ours = await idleCost("torvanel, default settings", app, env);
    console.log(`\ntorvanel above the bare window: ${(ours.cpu - baseline.cpu).toFixed(1)} % of one core, PSS ${((ours.pss - baseline.pss) / 1024).toFixed(1)} MiB`);
  } finally {
    app.kill("SIGTERM");
    await sleep(500);
    home.remove();
  }
} finally {
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
