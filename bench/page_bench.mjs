// The real page for the page benches: Xvfb, a temporary home and one window whose test handle
// is ready, with `call(body, ...args)` running `body(testHandle, ...args)` in the page (what
// fails throws); and the memory of the WebKit web processes.
import { readdirSync, readFileSync } from "node:fs";

import { harness } from "./terminal_app.mjs";

const { closeAll, pageValue, startDriver, startSession, startXvfb, tempHome, until } = harness;

const parentOf = (pid) => {
  try {
    // The command name may hold spaces and parentheses: the fields start after its last ")".
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
};
const descends = (pid, root) => {
  for (let p = pid, hops = 0; p > 1 && hops < 64; p = parentOf(p), hops++) if (p === root) return true;
  return false;
};

// Resident memory of the WebKit web processes, in MiB: those under `root` (a process id) when
// given, else every one on the machine (other windows' too).
export function webProcessMiB(root) {
  let kb = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      if (root && !descends(Number(name), root)) continue;
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${name}/status`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {}
  }
  return Math.round(kb / 1024);
}

// `ready` runs in the page until it answers true; `close` ends the window and what it ran on.
// `folder(home)` names the folder the window opens (default: the temporary home).
export async function openBenchPage(ready, what, folder = (home) => home) {
  const xvfb = await startXvfb();
  const home = tempHome();
  const driver = await startDriver(xvfb.display, home.env);
  const browser = await startSession(driver, [folder(home.home)]);
  const close = () => closeAll({ browser, driver, xvfb, home });
  try {
    await browser.setTimeout({ script: 600000 });
    await until(async () => (await browser.execute(ready)) === true, what, 30000);
  } catch (error) {
    await close();
    throw error;
  }
  // The memory of this window's web processes alone: other windows may run on the machine.
  const ownWebProcessMiB = () => webProcessMiB(driver.child?.pid);
  return { xvfb, browser, call: (body, ...args) => pageValue(browser, body, ...args), close, webProcessMiB: ownWebProcessMiB };
}
