// Type-to-echo latency (a key through XTest, as xdotool key sends it, to the first change of
// the window's pixels) at a shell prompt: a pane of the real app beside alacritty, under the
// same Xvfb. Prints p50 and p99 in milliseconds.
//
//   node bench/terminal_latency.mjs [--build DIR] [--count N]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const { harness, source, startAppPane } = await import("./terminal_app.mjs");
const { startXvfb, until, windowsWithRole } = harness;
const count = Number(option("--count", 200));

const work = mkdtempSync(join(tmpdir(), "torvanel-latency-"));
const probe = join(work, "key_echo_latency");
execFileSync("cc", ["-O2", "-o", probe, join(source, "bench", "key_echo_latency.c"), "-lX11", "-lXtst"]);
const xvfb = await startXvfb();
const env = { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: "" };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function measure(window) {
  const out = execFileSync(probe, [window, String(count)], { env }).toString().trim().split("\n").map(Number);
  const missed = out.filter((v) => v < 0).length;
  const ms = out.filter((v) => v >= 0).map((v) => v / 1000).sort((a, b) => a - b);
  const at = (q) => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))];
  return { p50: at(0.5), p99: at(0.99), n: ms.length, missed };
}
const print = (name, r) =>
  console.log(`${name.padEnd(10)} p50 ${r.p50.toFixed(1)} ms  p99 ${r.p99.toFixed(1)} ms  (${r.n} keys, ${r.missed} without a change)`);

try {
  const alacritty = spawn("alacritty", ["-e", "bash", "--norc", "-i"], { env, stdio: "ignore" });
  try {
    const id = await until(() => {
      try {
        return execFileSync("xdotool", ["search", "--pid", String(alacritty.pid)], { env }).toString().trim().split("\n")[0];
      } catch {
        return null;
      }
    }, "the alacritty window", 20000);
    await sleep(1500);
    print("alacritty", measure(id));
  } finally {
    alacritty.kill("SIGTERM");
  }

  const { browser, stop } = await startAppPane(xvfb, "latency");
  try {
    await browser.execute(() => document.querySelector("[data-test-pane] textarea")?.focus());
    const [main] = await until(() => windowsWithRole(xvfb.display, "main"), "the main window");
    await sleep(1500);
    print("torvanel", measure(main.id));
  } finally {
    await stop();
  }
} finally {
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
