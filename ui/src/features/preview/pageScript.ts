// The script placed into a previewed page that the pane can reach (its snapshot copy, or a
// frame of reachable origin): it reports the page's console, runtime errors and unhandled
// rejections to the parent frame. Everything it does is wrapped, so a failure here never
// breaks the page itself.
export const INSPECTOR_SCRIPT_ID = "__torvanel_inspector_script";

function install(): void {
  const w = window as unknown as Record<string, unknown>;
  if (w.__torvanel_inspector) return;
  w.__torvanel_inspector = true;
  const post = (m: unknown) => {
    try {
      if (window.parent !== window) window.parent.postMessage(m, "*");
    } catch {
      /* a closed parent */
    }
  };
  const pad = (n: number) => String(n).padStart(2, "0");
  const now = () => {
    const d = new Date();
    return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  };
  const show = (a: unknown) => {
    if (a instanceof Error) return a.stack || a.message;
    if (a && typeof a === "object") {
      try {
        return JSON.stringify(a);
      } catch {
        return String(a);
      }
    }
    return String(a);
  };
  const c = console as unknown as Record<string, (...args: unknown[]) => void>;
  for (const level of ["log", "warn", "info", "error"]) {
    const original = c[level];
    c[level] = function (...args: unknown[]) {
      try {
        post({ type: "console-log", level, message: args.map(show).join(" "), timestamp: now() });
      } catch {
        /* never in the page's way */
      }
      return original.apply(console, args);
    };
  }
  window.addEventListener(
    "error",
    (e) => {
      if (e.target instanceof HTMLImageElement) return;
      const err = e.error as Error | undefined;
      post({
        type: "runtime-error",
        error: { message: e.message || "Uncaught runtime error", filename: e.filename || "unknown", lineno: e.lineno, colno: e.colno, stack: err?.stack },
      });
    },
    true,
  );
  window.addEventListener("unhandledrejection", (e) => {
    const r = e.reason as { message?: string; stack?: string } | undefined;
    post({ type: "promise-error", error: { message: r?.message || String(r) || "Unhandled Promise Rejection", stack: r?.stack } });
  });
  post({ type: "inspector-ready" });
}

// Self-contained: the function's own text is what runs in the page.
export const INSPECTOR_SOURCE = `(${install.toString()})();`;
export const inspectorTag = () => `<script id="${INSPECTOR_SCRIPT_ID}">${INSPECTOR_SOURCE.replace(/<\/script/gi, "<\\/script")}</script>`;
