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
// off; `{}` is the default settings); `env` is added to the app's environment.
export async function startAppPane(xvfb, leaf, { settings, env = {} } = {}) {
  const { inPage, startDriver, startSession, tempHome, until } = harness;
  const home = tempHome();
  if (settings) writeFileSync(join(home.home, ".local/share/app.torvanel/torvanel-settings.json"), JSON.stringify(settings));
  const driver = await startDriver(xvfb.display, { ...home.env, ...env });
  const browser = await startSession(driver, [home.home]);
  const stop = async () => {
    await browser.deleteSession().catch(() => {});
    driver.stop();
    home.remove();
  };
  try {
    await browser.setTimeout({ script: 900000 });
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle", 30000);
    const call = async (body, ...args) => {
      const r = await inPage(browser, body, ...args);
      if (r.failed) throw new Error(r.failed);
      return r.ok;
    };
    await call((t) => t.hydrated());
    await call((t, id) => t.terminal.mount(id, true), leaf);
    const screen = () => call((t, id) => t.terminal.screen(id), leaf);
    await until(async () => /\$|#|%/.test(await screen()), "a prompt", 30000);
    return { browser, call, screen, stop, home };
  } catch (error) {
    await stop();
    throw error;
  }
}
