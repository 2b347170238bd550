// The page's start, in a fixed order: the window's minimum size, the chrome attributes, the
// clean-up of this window's old terminals and the launch folder (each waited for at most
// 3 s), the variant, the background load of the workspace surface, the mount, and the
// window show (once, never in headless mode). Everything it touches comes in through
// `BootDeps`, so the order and the time caps can be tested with fake timers.

export const MIN_WINDOW = { width: 960, height: 600 } as const;
export const BOOT_CALL_CAP_MS = 3000;
export const SHOW_AFTER_READY_CAP_MS = 1500;
export const SHOW_FALLBACK_MS = 1600;
export const WORKSPACE_READY_EVENT = "torvanel:workspace-ready";
export const GPU_VARIANT = "gpu-canvas";
export const HEADLESS_LOG = "[Torvanel] Headless daemon mode active; window remains hidden.";

export interface BootWindow {
  setMinSize(size: { width: number; height: number }): Promise<void>;
  isMaximized(): Promise<boolean>;
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  setSize(size: { width: number; height: number }): Promise<void>;
  show(): Promise<void>;
}

export interface BootDeps {
  // Inside the desktop shell (the host bridge is there).
  desktop: boolean;
  window: BootWindow;
  invoke(command: string): Promise<unknown>;
  // Whether the window draws its own chrome (known once the platform has answered).
  customChrome(): Promise<boolean>;
  loadLaunchDir(): Promise<void>;
  location: { search: string; pathname: string; hash: string };
  root: HTMLElement;
  events: EventTarget;
  preloadSurface(): Promise<unknown>;
  mount(variant: boolean): void;
  nextFrame(callback: () => void): void;
  log: Pick<Console, "info" | "warn" | "error">;
  // A timing mark at the end of each step.
  mark?(step: string): void;
}

// Waits for `work` at most `ms`; the work itself goes on. A failure counts as done.
export function capped(work: () => Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    try {
      work().then(done, done);
    } catch {
      done();
    }
  });
}

export function isGpuVariant(location: { search: string; pathname: string; hash: string }): boolean {
  if (new URLSearchParams(location.search).get("variant") === GPU_VARIANT) return true;
  if (location.pathname === `/${GPU_VARIANT}` || location.pathname.startsWith(`/${GPU_VARIANT}/`)) return true;
  return location.hash.includes(GPU_VARIANT);
}

async function fitWindow(deps: BootDeps): Promise<void> {
  const win = deps.window;
  try {
    await win.setMinSize(MIN_WINDOW);
  } catch (error) {
    deps.log.warn("[torvanel] setting the minimum window size failed:", error);
  }
  let maximized: boolean;
  try {
    maximized = await win.isMaximized();
  } catch (error) {
    deps.log.warn("[torvanel] reading the window state failed:", error);
    return;
  }
  if (maximized) return;
  let size: { width: number; height: number };
  try {
    size = await win.innerSize();
  } catch {
    return;
  }
  let scale = 1;
  try {
    const answered = await win.scaleFactor();
    if (typeof answered === "number" && answered > 0) scale = answered;
  } catch {
    scale = 1;
  }
  const width = size.width / scale;
  const height = size.height / scale;
  if (width >= MIN_WINDOW.width && height >= MIN_WINDOW.height) return;
  try {
    await win.setSize({ width: Math.max(MIN_WINDOW.width, width), height: Math.max(MIN_WINDOW.height, height) });
  } catch (error) {
    // The host grows the window itself; the permission table may refuse this call.
    deps.log.warn("[torvanel] growing the window failed:", error);
  }
}

// `data-chrome` and, while the window is maximised, `data-maximized`.
async function markChrome(deps: BootDeps): Promise<void> {
  let custom = false;
  try {
    custom = await deps.customChrome();
  } catch {
    custom = false;
  }
  if (!custom) return;
  deps.root.setAttribute("data-chrome", "borderless");
  if (!deps.desktop) return;
  const check = () =>
    deps.window.isMaximized().then(
      (maximized) => (maximized ? deps.root.setAttribute("data-maximized", "true") : deps.root.removeAttribute("data-maximized")),
      () => {},
    );
  void check();
  deps.events.addEventListener("resize", () => void check());
}

export function makeShowWindow(deps: BootDeps): () => Promise<void> {
  let started = false;
  return async () => {
    if (started || !deps.desktop) return;
    started = true;
    try {
      let headless = false;
      try {
        headless = (await deps.invoke("is_headless_mode")) === true;
      } catch {
        headless = false;
      }
      if (headless) {
        deps.log.info(HEADLESS_LOG);
        return;
      }
      try {
        await deps.window.show();
      } catch (error) {
        deps.log.error("window.show failed:", error);
      }
    } catch {
      await deps.window.show().catch(() => {});
    }
  };
}

export async function bootPage(deps: BootDeps): Promise<void> {
  const mark = (step: string) => deps.mark?.(step);
  if (deps.desktop) await fitWindow(deps);
  mark("boot-window-fitted");
  await markChrome(deps);
  mark("boot-chrome");
  if (deps.desktop) {
    await capped(() => deps.invoke("pty_close_all"), BOOT_CALL_CAP_MS);
    mark("boot-terminals-closed");
    await capped(() => deps.loadLaunchDir(), BOOT_CALL_CAP_MS);
    mark("boot-launch-dir");
  }
  const variant = isGpuVariant(deps.location);
  const ready = variant
    ? Promise.resolve()
    : new Promise<void>((resolve) => deps.events.addEventListener(WORKSPACE_READY_EVENT, () => resolve(), { once: true }));
  if (!variant) deps.preloadSurface().catch(() => {});
  deps.mount(variant);
  mark("boot-mounted");

  const showWindow = makeShowWindow(deps);
  const cap = new Promise<void>((resolve) => setTimeout(resolve, SHOW_AFTER_READY_CAP_MS));
  void ready.then(() => mark("boot-workspace-ready"));
  void Promise.race([ready, cap]).then(() => deps.nextFrame(() => void showWindow()));
  setTimeout(() => void showWindow(), SHOW_FALLBACK_MS);
}
