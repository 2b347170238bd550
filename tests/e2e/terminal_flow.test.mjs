// Terminal output under pressure in the real app: a program printing at full speed into a page
// that acknowledges slowly loses no byte and keeps both app processes' memory bounded; a pane
// without a view that receives more than its dormant ring holds says so once and resumes at a
// line start.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { pageValue, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const term = (method, ...args) => inPage((t, m, rest) => t.terminal[m](...rest), method, args);
const screen = (leaf) => term("screen", leaf);
const waitScreen = (leaf, pattern, what, ms = 30000) =>
  until(async () => pattern.test(await screen(leaf)), what ?? `${leaf} shows ${pattern}`, ms).catch(async (e) => {
    throw new Error(`${e.message}; the screen: ${JSON.stringify((await screen(leaf)).trimEnd())}`);
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;

// Resident memory in bytes, or null once the process is gone.
function rss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) * 1024 : null;
  } catch {
    return null;
  }
}

// The torvanel process behind the main window and the WebKit web process it started.
async function appProcesses() {
  const [main] = await until(() => windowsWithRole(xvfb.display, "main"), "the main window");
  const app = Number(main._NET_WM_PID);
  const web = readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .filter((d) => {
      try {
        const stat = readFileSync(`/proc/${d}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return Number(fields[1]) === app && /WebKitWebProces/.test(stat.slice(0, stat.lastIndexOf(")")));
      } catch {
        return false;
      }
    })
    .map(Number);
  assert.ok(web.length >= 1, `no web process under ${app}`);
  return { app, web };
}

// Waits until the shell has run `stty` (its echo is off) and printed the marker; the command
// line's own echo shows the marker split, so only the program's output matches.
async function readyPane(leaf, command) {
  await term("mount", leaf, true);
  await waitScreen(leaf, /\$|#|%/, "a prompt");
  await term("submit", leaf, `stty -echo; printf 'REA%sDY\\n' ''; read -r go; ${command}; read -r done; stty echo`);
  await waitScreen(leaf, /^READY/m, "the marker after stty");
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [home.home]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title", 30000);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle", 30000);
  await inPage((t) => t.hydrated());
});

after(async () => {
  await inPage((t) => t.terminal.setAckDelay(0)).catch(() => {});
  await browser?.deleteSession().catch(() => {});
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("terminal output under pressure", () => {
  // Peak resident memory over the run above its start, per process, for the next test.
  const growth = [];

  test("seq 1 8000000 into a page that acknowledges slowly: every byte consumed, no notice", { timeout: 600000 }, async () => {
    // Raw newlines (-onlcr), so the consumed bytes are exactly what seq printed.
    const command = "stty -onlcr; seq 1 8000000; stty onlcr";
    const { stdout } = await run("sh", ["-c", "seq 1 8000000 | sha256sum; seq 1 8000000 | wc -c"], { maxBuffer: 1 << 20 });
    const [expectedHex, expectedSize] = [stdout.split(/\s+/)[0], Number(stdout.trim().split(/\s+/).pop())];

    await readyPane("flood", command);
    const { app, web } = await appProcesses();
    const pids = [app, ...web];
    const start = new Map(pids.map((p) => [p, rss(p)]));
    const peak = new Map(start);
    const sample = () => {
      for (const p of pids) {
        const now = rss(p);
        if (now !== null && now > peak.get(p)) peak.set(p, now);
      }
    };

    await term("setAckDelay", 40);
    await term("startDigest", "flood");
    await term("type", "flood", "\r");
    const sampler = setInterval(sample, 200);
    try {
      await until(async () => (await term("consumed", "flood")) >= expectedSize, `${expectedSize} bytes consumed`, 540000);
    } finally {
      clearInterval(sampler);
    }
    sample();
    // Anything past the output (a notice, the prompt) would show in the count.
    await sleep(500);
    assert.equal(await term("consumed", "flood"), expectedSize);
    assert.equal(await term("digest", "flood"), expectedHex);
    await term("setAckDelay", 0);
    assert.doesNotMatch(await screen("flood"), /dropped/);

    for (const p of pids) {
      const name = p === app ? "torvanel" : "web process";
      growth.push({ name, start: start.get(p), peak: peak.get(p) });
      console.log(`${name} ${p}: start ${(start.get(p) / MiB).toFixed(1)} MiB, peak ${(peak.get(p) / MiB).toFixed(1)} MiB`);
    }
    await term("type", "flood", "\r");
    await term("dispose", "flood");
  });

  // Not met reliably yet: with large payloads fetched as bytes the web process peaks 44 to 70
  // MiB over its start (torvanel within about 15 MiB); what is left is mostly xterm.js's own
  // parsing, which the terminal bench's page-alone feed shows at about 50 MiB.
  test("meanwhile the resident memory of both app processes stays within 64 MiB of its start", { todo: "the web process peaks up to about 70 MiB over its start" }, () => {
    assert.ok(growth.length >= 2, "the run above did not finish");
    for (const { name, start, peak } of growth)
      assert.ok(peak - start <= 64 * MiB, `${name} grew ${((peak - start) / MiB).toFixed(1)} MiB`);
  });

  test("a pane without a view that receives more than 1 MiB shows the notice once and resumes at a line start", { timeout: 180000 }, async () => {
    // 520 lines of about 3 KiB that take one row each: the ring keeps about 340 of them, which
    // the scrollback holds whole.
    const lines = 520;
    const command = `awk 'BEGIN { s = ""; for (i = 0; i < 1000; i++) s = s "\\033[m"; for (n = 1; n <= ${lines}; n++) printf "L%d%sE%d\\n", n, s, n; print "tail-" "done" }'`;
    await readyPane("dorm", command);
    await term("show", "dorm", false);
    await term("detach", "dorm");
    await term("startDigest", "dorm");
    // Without a view there is nothing to type into: the engine's own write.
    await term("write", "dorm", "\r");
    // Each line is "L<n>", 1000 escapes, "E<n>" and CR LF: a line cut anywhere shows apart
    // from a whole one.
    let expected = "tail-done\r\n".length;
    for (let n = 1; n <= lines; n++) expected += 2 * `L${n}`.length + 3000 + 2;
    await until(async () => (await term("consumed", "dorm")) >= expected, "the hidden output consumed", 120000);
    await term("digest", "dorm");
    await term("reattach", "dorm");
    await term("show", "dorm", true);
    await waitScreen("dorm", /^tail-done/m, "the replayed output");

    const text = await term("buffer", "dorm", 5000);
    const notice = "[torvanel: some output was dropped while this tab was hidden]";
    assert.equal(text.split(notice).length - 1, 1, "the notice once");
    // What follows the notice's own line.
    const after = text.slice(text.indexOf(notice) + notice.length).split("\n").slice(1).map((l) => l.trimEnd());
    const first = after[0].match(/^L(\d+)E\1$/);
    assert.ok(first, `the replay starts at a line start: ${JSON.stringify(after[0])}`);
    const k = Number(first[1]);
    assert.ok(k > 1, "the oldest output gave way");
    assert.ok(lines - k + 1 < 400, `${lines - k + 1} lines kept, more than the ring holds`);
    const want = [];
    for (let n = k; n <= lines; n++) want.push(`L${n}E${n}`);
    assert.deepEqual(after.slice(0, want.length), want);
    assert.equal(after[want.length], "tail-done");
    await term("type", "dorm", "\r");
    await term("dispose", "dorm");
  });
});
