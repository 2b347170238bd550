// The real app under a given Xvfb with one terminal pane at its prompt, for the terminal
// benches. `call(body, ...args)` runs `body(testHandle, ...args)` in the page.
import { writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const argv = process.argv.slice(2);
process.env.TORVANEL_SOURCE_DIR ??= source;
process.env.TORVANEL_BUILD_DIR ??= resolve(argv.includes("--build") ? argv[argv.indexOf("--build") + 1] : join(source, "build"));
export const harness = await import("../tests/e2e/harness.mjs");
export { source };

// `settings` replaces the settings file of the app's home (the harness's turns the atmosphere
// off; `{}` is the default settings), always past the first run, so no set-up wizard shares the
// window with what is measured; `env` is added to the app's environment.
export async function startAppPane(xvfb, leaf, options = {}) {
  return startApp(xvfb, options, async (call) => {
    await call((t, id) => t.terminal.mount(id, true), leaf);
    return leaf;
  });
}

// The same app, with the terminal a new tab of its own workbench opens (laid out among the
// workbench's panes, as a user sees it) instead of a pane over the page; answers its leaf too.
export async function startAppTab(xvfb, options = {}) {
  return startApp(xvfb, options, async (call) => {
    await spacesRestored(call);
    return call((t, cwd) => {
      const id = t.workbench.tabs.getState().newTab(cwd);
      return String(t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId);
    }, options.cwd ?? "/tmp");
  });
}

async function startApp(xvfb, { settings, env = {} }, openTerminal) {
  const { inPage, startDriver, startSession, tempHome, until } = harness;
  const home = tempHome();
  if (settings) writeFileSync(join(home.home, ".local/share/app.torvanel/torvanel-settings.json"), JSON.stringify({ onboardingComplete: true, ...settings }));
  const driver = await startDriver(xvfb.display, { ...home.env, ...env });
  const browser = await startSession(driver, [home.home]);
  const stop = async () => {
    await browser.deleteSession().catch(() => {});
    driver.stop();
    home.remove();
  };
  try {
    const call = async (body, ...args) => {
      const r = await inPage(browser, body, ...args);
      if (r.failed) throw new Error(r.failed);
      return r.ok;
    };
    await pageReady(browser, call);
    const leaf = await openTerminal(call);
    const screen = () => call((t, id) => t.terminal.screen(id), leaf);
    await until(async () => /\$|#|%/.test(await screen()), "a prompt", 30000);
    return { browser, call, screen, stop, home, leaf };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Waits until the app's page has its test handle and its state read back.
async function pageReady(browser, call) {
  await browser.setTimeout({ script: 900000 });
  await harness.until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle", 30000);
  await call((t) => t.hydrated());
}

const spacesRestored = (call) => harness.until(() => call((t) => !!t.workbench?.tabs?.getState().booted), "the spaces restore", 60000);

// Waits until the app's page is ready and its spaces restored, for benches that drive the
// workbench's own tabs.
export async function readyWorkbench(browser, call) {
  await pageReady(browser, call);
  await spacesRestored(call);
}
