// Terminal throughput: `seq 1 8000000` and `cat` of a 50 MB text file in a pane of the real app,
// from Enter to xterm.js's write callback for the last byte, beside native terminals running
// the same commands under the same Xvfb in the same run (their time: wall of
// `-e sh -c CMD` minus wall of `-e true`), and beside the same page fed the same bytes from
// memory (what the bridge adds is the difference). During each flood the web process's memory
// (RSS, sampled every 100 ms) is printed beside its value at the start; first, the page alone
// is fed one seq-shaped 1 MiB chunk over and over (nothing built or decoded meanwhile), so the
// growth that xterm.js's own parsing causes stands beside the growth of the flood through the
// pty and the bridge.
//
//   node bench/terminal_bench.mjs [--build DIR] [--skip-native] [--only seq|cat]
// Native terminals are used when installed (alacritty, xterm); nothing is installed here.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const argv = process.argv.slice(2);
const flag = (name) => argv.includes(name);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const { harness, startAppPane } = await import("./terminal_app.mjs");
const { startXvfb, until } = harness;

// The 50 MB text file: numbered lines of words, the same in node and in the page.
const TEXT_LINES = 800000;
function textLine(i) {
  return `${i} the quick brown fox jumps over the lazy dog ${((i * 2654435761) >>> 0).toString(16)} lorem\n`;
}
const workloads = [
  { name: "seq", command: "seq 1 8000000" },
  { name: "cat", command: null /* set below */ },
].filter((w) => !option("--only") || w.name === option("--only"));

const work = mkdtempSync(join(tmpdir(), "torvanel-term-bench-"));
const textFile = join(work, "text.txt");
{
  const parts = [];
  for (let i = 1; i <= TEXT_LINES; i++) parts.push(textLine(i));
  writeFileSync(textFile, parts.join(""));
}
for (const w of workloads) if (w.name === "cat") w.command = `cat '${textFile}'`;
const outputOf = (command) => execFileSync("sh", ["-c", `${command} | wc -c -l`]).toString().trim().split(/\s+/).map(Number);
for (const w of workloads) {
  const [lines, bytes] = outputOf(w.command);
  w.bytes = bytes;
  w.lines = lines;
}

const xvfb = await startXvfb();
const env = { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: "" };
const results = [];
const report = (what, ms, bytes) => {
  const line = `${what.padEnd(34)} ${(ms / 1000).toFixed(2).padStart(8)} s  ${(bytes / 1e6 / (ms / 1000)).toFixed(1).padStart(7)} MB/s`;
  results.push(line);
  console.log(line);
};

// The app's web processes: WebKitWebProcess descendants of this bench.
function webProcesses() {
  const parents = new Map();
  const names = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      names.set(Number(name), stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")));
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => /WebKitWebProces/.test(name) && ours(pid)).map(([pid]) => pid);
}
const rssMiB = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
  } catch {
    return 0;
  }
};
// Samples the web processes' memory until stopped; answers the start and the peak.
function watchMemory() {
  const pids = webProcesses();
  const total = () => pids.reduce((sum, pid) => sum + rssMiB(pid), 0);
  const start = total();
  let peak = start;
  const timer = setInterval(() => (peak = Math.max(peak, total())), 100);
  return () => {
    clearInterval(timer);
    return { start, peak, processes: pids.length };
  };
}

function memoryLine({ start, peak, processes }) {
  const line = `  web process RSS (${processes}): start ${start.toFixed(0)} MiB, peak ${peak.toFixed(0)} MiB (+${(peak - start).toFixed(0)})`;
  results.push(line);
  console.log(line);
}

function wall(cmd, args) {
  return new Promise((done, fail) => {
    const start = performance.now();
    const child = spawn(cmd, args, { env, stdio: "ignore" });
    child.on("error", fail);
    child.on("exit", () => done(performance.now() - start));
  });
}
const installed = (cmd) => {
  try {
    execFileSync("sh", ["-c", `command -v ${cmd}`]);
    return true;
  } catch {
    return false;
  }
};

try {
  if (!flag("--skip-native")) {
    for (const term of ["alacritty", "xterm"]) {
      if (!installed(term)) {
        console.log(`${term}: not installed, skipped`);
        continue;
      }
      const empty = Math.min(await wall(term, ["-e", "true"]), await wall(term, ["-e", "true"]));
      for (const w of workloads) report(`${term} ${w.name}`, (await wall(term, ["-e", "sh", "-c", w.command])) - empty, w.bytes);
    }
  }

  const { call, screen, stop } = await startAppPane(xvfb, "bench");
  try {
    if (workloads.some((w) => w.name === "seq")) {
      const memory = watchMemory();
      const ms = await call((t, total) => {
        let text = "";
        for (let i = 1000000; text.length < 1 << 20; i++) text += `${i}\r\n`;
        const chunk = new TextEncoder().encode(text);
        return t.terminal.feedView("bench", new Array(Math.ceil(total / chunk.length)).fill(chunk));
      }, 8000000 * 9);
      report("page alone, one chunk repeated", ms, 8000000 * 9);
      memoryLine(memory());
      // The heap left by the probe is handed back before the floods are measured.
      await new Promise((done) => setTimeout(done, 6000));
    }
    for (const w of workloads) {
      // The shell waits, its echo off, so that Enter starts the command and only its output
      // (with the terminal's CR before each LF) arrives.
      await call((t, c) => t.terminal.submit("bench", c), `stty -echo; printf 'GO%s\\n' '-${w.name}'; read -r go; ${w.command}; read -r done; stty echo`);
      await until(async () => new RegExp(`^GO-${w.name}`, "m").test(await screen()), "the marker", 30000);
      const total = w.bytes + w.lines;
      const memory = watchMemory();
      const ms = await call((t, n) => t.terminal.timeOutput("bench", "\r", n), total);
      const sample = memory();
      report(`torvanel ${w.name} (pty → page)`, ms, w.bytes);
      memoryLine(sample);
      await call((t) => t.terminal.write("bench", "\r"));
      await until(async () => /\$|#|%/.test((await screen()).split("\n").filter(Boolean).pop() ?? ""), "the prompt again", 60000);
    }
    // The same bytes from memory, in 1 MiB chunks with at most 4 MiB unparsed.
    for (const w of workloads) {
      const ms = await call(
        (t, kind, lines) => {
          const encoder = new TextEncoder();
          const chunks = [];
          let text = "";
          const line = (i) =>
            kind === "seq" ? `${i}\r\n` : `${i} the quick brown fox jumps over the lazy dog ${((i * 2654435761) >>> 0).toString(16)} lorem\r\n`;
          for (let i = 1; i <= lines; i++) {
            text += line(i);
            if (text.length >= 1 << 20) {
              chunks.push(encoder.encode(text));
              text = "";
            }
          }
          if (text) chunks.push(encoder.encode(text));
          return t.terminal.feedView("bench", chunks);
        },
        w.name,
        w.name === "seq" ? 8000000 : TEXT_LINES,
      );
      report(`page from memory ${w.name}`, ms, w.bytes);
    }
  } finally {
    await stop();
  }
} finally {
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
console.log("\n" + results.join("\n"));
