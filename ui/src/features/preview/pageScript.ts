// The script placed into a previewed page that the pane can reach (its snapshot copy, or a
// frame of reachable origin): it reports the page's console, runtime errors and unhandled
// rejections to the parent frame, and lets the user edit a text in place (double-click, then
// Enter to hand the change to the composer, Escape to undo). Everything it does is wrapped, so
// a failure here never breaks the page itself.
import { selectorOf, xpathOf } from "./inspectorDom";

export const INSPECTOR_SCRIPT_ID = "__torvanel_inspector_script";

function install(selector: (el: Element) => string, xpath: (el: Element) => string): void {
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
  const NOT_EDITABLE = new Set(["INPUT", "TEXTAREA", "SELECT", "SCRIPT", "STYLE", "IFRAME"]);
  document.addEventListener(
    "dblclick",
    (e) => {
      try {
        const el = e.target as HTMLElement | null;
        if (!el || el === document.body || el === document.documentElement || NOT_EDITABLE.has(el.tagName) || el.isContentEditable) return;
        const oldText = el.innerText;
        const saved = { outline: el.style.outline, offset: el.style.outlineOffset };
        el.contentEditable = "true";
        el.style.outline = "2px dashed #a855f7";
        el.style.outlineOffset = "2px";
        el.focus();
        let done = false;
        const finish = (commit: boolean) => {
          if (done) return;
          done = true;
          el.removeEventListener("keydown", onKey, true);
          el.removeEventListener("blur", onBlur);
          el.contentEditable = "false";
          el.removeAttribute("contenteditable");
          el.style.outline = saved.outline;
          el.style.outlineOffset = saved.offset;
          const newText = el.innerText.trim();
          if (!commit) el.innerText = oldText;
          else if (newText && newText !== oldText.trim())
            post({
              type: "text-edit-commit",
              element: { tag: el.tagName.toLowerCase(), selector: selector(el), xpath: xpath(el) },
              oldText: oldText.trim(),
              newText,
            });
        };
        const onKey = (k: KeyboardEvent) => {
          if (k.key === "Enter" && !k.shiftKey) {
            k.preventDefault();
            finish(true);
          } else if (k.key === "Escape") {
            k.preventDefault();
            finish(false);
          }
        };
        const onBlur = () => finish(true);
        el.addEventListener("keydown", onKey, true);
        el.addEventListener("blur", onBlur);
      } catch {
        /* never in the page's way */
      }
    },
    true,
  );
  post({ type: "inspector-ready" });
}

// Self-contained: the function's own text is what runs in the page.
export const INSPECTOR_SOURCE = `(${install.toString()})(${selectorOf.toString()}, ${xpathOf.toString()});`;
export const inspectorTag = () => `<script id="${INSPECTOR_SCRIPT_ID}">${INSPECTOR_SOURCE.replace(/<\/script/gi, "<\\/script")}</script>`;
