// The script placed into a previewed page that the pane can reach (its snapshot copy, a frame
// of reachable origin, or a native view's isolated world): it reports the page's console,
// runtime errors and unhandled rejections to the parent frame, lets the user edit a text in
// place (double-click, then Enter to hand the change to the composer, Escape to undo), and,
// while the pane turns it on, highlights the element under the pointer and reports the one
// clicked; asked for a picture, it draws the page (or a region of it). Everything it does is
// wrapped, so a failure here never breaks the page itself.
import { installAnnotate, SELECTION_STYLES } from "./annotateScript";
import { componentOf, labelOf, selectorOf, stylesOf, xpathOf } from "./inspectorDom";
import { captureArea, capturePage, viewRegion } from "./pageCapture";

export const INSPECTOR_SCRIPT_ID = "__torvanel_inspector_script";
export const ANNOTATE_SCRIPT_ID = "__torvanel_annotate_script";

type Post = (m: unknown, parentOnly?: boolean) => void;

// How a page script reaches the pane: in a native view, the host's message handler, which
// exists only in the isolated world the script runs in there (that world's window wrappers do
// not compare equal to their parent's, so the handler is what tells a native view apart);
// in a frame, its parent.
function makePost(): Post {
  return (m, parentOnly) => {
    try {
      const handler = (window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(s: string): void }> } }).webkit?.messageHandlers
        ?.torvanelInspect;
      if (handler) {
        if (!parentOnly) handler.postMessage(encodeURIComponent(JSON.stringify(m)));
        return;
      }
      if (window.parent !== window) window.parent.postMessage(m, "*");
    } catch {
      /* a closed parent */
    }
  };
}

// Messages for a page script count only when its own parent frame sent them.
function fromParent(e: MessageEvent): string | null {
  if (window.parent === window || e.source !== window.parent) return null;
  const type = (e.data as { type?: unknown } | null)?.type;
  return typeof type === "string" ? type : null;
}

const INSPECT_STYLES = [
  "display",
  "position",
  "width",
  "height",
  "margin",
  "padding",
  "border",
  "border-radius",
  "background-color",
  "color",
  "font-family",
  "font-size",
  "font-weight",
  "line-height",
  "text-align",
  "opacity",
  "z-index",
  "overflow",
  "flex-direction",
  "align-items",
  "justify-content",
  "gap",
  "box-shadow",
  "transform",
  "cursor",
];

function install(
  makePost: () => Post,
  fromParent: (e: MessageEvent) => string | null,
  selector: (el: Element) => string,
  xpath: (el: Element) => string,
  component: (el: Element) => string,
  styles: (el: Element, props: string[]) => Record<string, string>,
  styleNames: string[],
  capture: typeof capturePage,
  area: typeof captureArea,
  fromView: typeof viewRegion,
): void {
  const w = window as unknown as Record<string, unknown>;
  if (w.__torvanel_inspector) return;
  w.__torvanel_inspector = true;
  const post = makePost();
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
        post({ type: "console-log", level, message: args.map(show).join(" "), timestamp: now() }, true);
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
      post(
        {
          type: "runtime-error",
          error: { message: e.message || "Uncaught runtime error", filename: e.filename || "unknown", lineno: e.lineno, colno: e.colno, stack: err?.stack },
        },
        true,
      );
    },
    true,
  );
  window.addEventListener("unhandledrejection", (e) => {
    const r = e.reason as { message?: string; stack?: string } | undefined;
    post({ type: "promise-error", error: { message: r?.message || String(r) || "Unhandled Promise Rejection", stack: r?.stack } }, true);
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
            post(
              {
                type: "text-edit-commit",
                element: info(el),
                oldText: oldText.trim(),
                newText,
              },
              true,
            );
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

  // The element inspector: two overlays, the one under the pointer and the one clicked.
  const OVERLAY =
    "position:fixed;pointer-events:none;z-index:2147483646;border:2px solid C;background:F;transition:all 0.08s;display:none;box-sizing:border-box";
  const overlay = (id: string, rgb: string) => {
    let o = document.getElementById(id);
    if (!o) {
      o = document.createElement("div");
      o.id = id;
      o.setAttribute("data-torvanel-inspect", "");
      o.style.cssText = OVERLAY.replace("C", `rgb(${rgb})`).replace("F", `rgba(${rgb}, 0.08)`);
      document.documentElement.appendChild(o);
    }
    return o;
  };
  const place = (o: HTMLElement, el: Element) => {
    const r = el.getBoundingClientRect();
    Object.assign(o.style, { display: "block", left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` });
  };
  const hide = (id: string) => {
    const o = document.getElementById(id);
    if (o) o.style.display = "none";
  };
  function info(el: Element) {
    const r = el.getBoundingClientRect();
    const html = el.outerHTML;
    return {
      tag: el.tagName.toLowerCase(),
      id: el.id,
      className: typeof el.className === "string" ? el.className : el.getAttribute("class") || "",
      selector: selector(el),
      xpath: xpath(el),
      textContent: (el.textContent || "").trim().slice(0, 120),
      outerHTML: html.length <= 500 ? html : `${html.slice(0, 497)}...`,
      componentName: component(el),
      sourceFile: el.getAttribute("data-component-file") || el.getAttribute("data-source") || "",
      computedStyles: styles(el, styleNames),
      rect: { x: r.x, y: r.y, width: r.width, height: r.height },
    };
  }
  const pickable = (t: EventTarget | null): t is Element =>
    t instanceof Element && t !== document.body && t !== document.documentElement && !t.hasAttribute("data-torvanel-inspect");
  let active = false;
  let hovered: Element | null = null;
  let cursor = "";
  const leave = () => {
    hide("tv-hover-overlay");
    if (hovered) post({ type: "element-leave" });
    hovered = null;
  };
  const onMove = (e: MouseEvent) => {
    try {
      if (!pickable(e.target)) return leave();
      place(overlay("tv-hover-overlay", "99, 102, 241"), e.target);
      if (e.target !== hovered) {
        hovered = e.target;
        post({ type: "element-hover", data: info(e.target) });
      }
    } catch {
      /* never in the page's way */
    }
  };
  const onOut = (e: MouseEvent) => {
    if (!e.relatedTarget) leave();
  };
  const onClick = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    try {
      if (!pickable(e.target)) return;
      place(overlay("tv-select-overlay", "16, 185, 129"), e.target);
      post({ type: "element-select", data: info(e.target) });
    } catch {
      /* never in the page's way */
    }
  };
  const activate = () => {
    if (active) return;
    active = true;
    overlay("tv-hover-overlay", "99, 102, 241");
    overlay("tv-select-overlay", "16, 185, 129");
    cursor = document.documentElement.style.cursor;
    document.documentElement.style.cursor = "crosshair";
    document.addEventListener("mousemove", onMove, true);
    document.addEventListener("mouseout", onOut, true);
    document.addEventListener("click", onClick, true);
    post({ type: "inspector-ready" });
  };
  const deactivate = () => {
    if (!active) return;
    active = false;
    document.removeEventListener("mousemove", onMove, true);
    document.removeEventListener("mouseout", onOut, true);
    document.removeEventListener("click", onClick, true);
    hide("tv-hover-overlay");
    hide("tv-select-overlay");
    hovered = null;
    document.documentElement.style.cursor = cursor;
  };
  w.__torvanel_inspector_activate = activate;
  w.__torvanel_inspector_deactivate = deactivate;
  window.addEventListener("message", (e) => {
    const type = fromParent(e);
    if (type === "inspect-activate") activate();
    else if (type === "inspect-deactivate") deactivate();
    else if (type === "capture-screenshot") {
      // A region drawn over the pane comes as fractions of what the page shows now; one that
      // makes no sense is refused rather than widened to the whole page.
      const d = e.data as { region?: unknown; view?: unknown };
      // The frame's box is the whole viewport, scroll bars included.
      const region = d.view === undefined ? d.region : (fromView(d.view, window.scrollX, window.scrollY, window.innerWidth, window.innerHeight) ?? false);
      const take = () =>
        capture(
          region,
          area,
          (dataUrl) => post({ type: "screenshot-result", dataUrl }, true),
          (err) => console.error("[torvanel] screenshot failed:", err instanceof Error ? err.message : String(err)),
        );
      // A page still loading its stylesheets has neither its body nor its look yet: the
      // picture waits for the load.
      if (document.readyState === "complete") take();
      else window.addEventListener("load", take, { once: true });
    }
  });
  post({ type: "inspector-ready" });
}

// Self-contained: the function's own text is what runs in the page, with its helpers' texts
// as its arguments.
const call = (fn: (...a: never[]) => void, args: string[]) => `(${fn.toString()})(${args.join(", ")});`;
export const INSPECTOR_SOURCE = call(install, [
  makePost.toString(),
  fromParent.toString(),
  selectorOf.toString(),
  xpathOf.toString(),
  componentOf.toString(),
  stylesOf.toString(),
  JSON.stringify(INSPECT_STYLES),
  capturePage.toString(),
  captureArea.toString(),
  viewRegion.toString(),
]);
export const ANNOTATE_SOURCE = call(installAnnotate, [
  makePost.toString(),
  fromParent.toString(),
  selectorOf.toString(),
  xpathOf.toString(),
  componentOf.toString(),
  labelOf.toString(),
  stylesOf.toString(),
  JSON.stringify(SELECTION_STYLES),
]);
const tag = (id: string, source: string) => `<script id="${id}">${source.replace(/<\/script/gi, "<\\/script")}</script>`;
export const inspectorTag = () => tag(INSPECTOR_SCRIPT_ID, INSPECTOR_SOURCE);
export const pageScriptTags = () => inspectorTag() + tag(ANNOTATE_SCRIPT_ID, ANNOTATE_SOURCE);
