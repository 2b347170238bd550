// Messages a previewed page sends the pane. Everything here comes from page code the user did
// not write for us: each field is checked, and anything of another shape is dropped.
import type { ConsoleLevel, RuntimeError } from "./consoleLog";

export type PageMessage =
  | { type: "inspector-ready" }
  | { type: "console-log"; level: ConsoleLevel; message: string; timestamp: string }
  | { type: "runtime-error"; error: RuntimeError & { filename: string } }
  | { type: "promise-error"; error: RuntimeError }
  | { type: "text-edit-commit"; tag: string; selector: string; componentName: string; oldText: string; newText: string }
  | { type: "screenshot-result"; dataUrl: string }
  | { type: "element-hover"; data: ElementInfo }
  | { type: "element-leave" }
  | { type: "element-select"; data: ElementInfo }
  | { type: "annotation-finish"; targets: SelectionTarget[] }
  | { type: "annotation-cancel" };

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface ElementInfo {
  tag: string;
  id: string;
  className: string;
  selector: string;
  xpath: string;
  textContent: string;
  outerHTML: string;
  componentName: string;
  sourceFile: string;
  computedStyles: Record<string, string>;
  rect: Box;
}
export type SelectionTarget =
  | ({
      kind: "element";
      label: string;
      tag: string;
      selector: string;
      xpath: string;
      componentName: string;
      text: string;
      html: string;
      styles: Record<string, string>;
    } & Box)
  | ({ kind: "region"; elements: { label: string; selector: string; text: string; width: number; height: number }[] } & Box);

export const MAX_TARGETS = 8;

const LEVELS = new Set(["log", "info", "warn", "error"]);
const MAX_TEXT = 20_000;
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v.slice(0, MAX_TEXT) : fallback);
const record = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const TAG = /^[a-z][a-z0-9-]*$/;
const tagOf = (v: unknown): string | null => {
  const t = str(v).toLowerCase();
  return TAG.test(t) ? t : null;
};
const boxOf = (v: Record<string, unknown>): Box => ({ x: num(v.x), y: num(v.y), width: num(v.width), height: num(v.height) });
// At most 40 properties, each a short name and a text.
const stylesOf = (v: unknown): Record<string, string> => {
  const out: Record<string, string> = {};
  for (const [k, val] of Object.entries(record(v) ?? {}).slice(0, 40)) if (/^[a-z-]{1,40}$/.test(k) && typeof val === "string") out[k] = val.slice(0, 500);
  return out;
};
const list = (v: unknown, max: number): unknown[] => (Array.isArray(v) ? v.slice(0, max) : []);

function elementInfo(v: unknown): ElementInfo | null {
  const e = record(v);
  const tag = e && tagOf(e.tag);
  if (!e || !tag) return null;
  return {
    tag,
    id: str(e.id),
    className: str(e.className),
    selector: str(e.selector),
    xpath: str(e.xpath),
    textContent: str(e.textContent),
    outerHTML: str(e.outerHTML),
    componentName: str(e.componentName),
    sourceFile: str(e.sourceFile),
    computedStyles: stylesOf(e.computedStyles),
    rect: boxOf(record(e.rect) ?? {}),
  };
}

function selectionTarget(v: unknown): SelectionTarget | null {
  const t = record(v);
  if (t?.kind === "region")
    return {
      kind: "region",
      ...boxOf(t),
      elements: list(t.elements, 6).flatMap((x) => {
        const e = record(x);
        return e ? [{ label: str(e.label), selector: str(e.selector), text: str(e.text), width: num(e.width), height: num(e.height) }] : [];
      }),
    };
  const tag = t?.kind === "element" ? tagOf(t.tag) : null;
  if (!t || !tag) return null;
  return {
    kind: "element",
    label: str(t.label) || tag,
    tag,
    selector: str(t.selector),
    xpath: str(t.xpath),
    componentName: str(t.componentName),
    text: str(t.text),
    html: str(t.html),
    ...boxOf(t),
    styles: stylesOf(t.styles),
  };
}

export function parsePageMessage(data: unknown): PageMessage | null {
  const m = record(data);
  if (!m) return null;
  switch (m.type) {
    case "inspector-ready":
    case "annotation-cancel":
    case "element-leave":
      return { type: m.type };
    case "element-hover":
    case "element-select": {
      const data = elementInfo(m.data);
      return data && { type: m.type, data };
    }
    case "annotation-finish": {
      const targets = list(m.targets, MAX_TARGETS).flatMap((t) => selectionTarget(t) ?? []);
      return targets.length ? { type: "annotation-finish", targets } : null;
    }
    case "console-log":
      return LEVELS.has(m.level as string)
        ? { type: "console-log", level: m.level as ConsoleLevel, message: str(m.message), timestamp: str(m.timestamp) }
        : null;
    case "runtime-error": {
      const e = record(m.error) ?? {};
      return {
        type: "runtime-error",
        error: { message: str(e.message) || "Uncaught runtime error", filename: str(e.filename) || "unknown", stack: str(e.stack) || undefined },
      };
    }
    case "promise-error": {
      const e = record(m.error) ?? {};
      return { type: "promise-error", error: { message: str(e.message) || "Unhandled Promise Rejection", stack: str(e.stack) || undefined } };
    }
    case "text-edit-commit": {
      const el = record(m.element) ?? {};
      const tag = tagOf(el.tag);
      if (!tag || typeof m.oldText !== "string" || typeof m.newText !== "string") return null;
      return {
        type: "text-edit-commit",
        tag,
        selector: str(el.selector),
        componentName: str(el.componentName),
        oldText: str(m.oldText),
        newText: str(m.newText),
      };
    }
    case "screenshot-result":
      return typeof m.dataUrl === "string" && m.dataUrl.startsWith("data:image/png;base64,") ? { type: "screenshot-result", dataUrl: m.dataUrl } : null;
    default:
      return null;
  }
}

// A native web view reports through the host as URL-encoded JSON.
export function decodeInspectorEvent(encoded: unknown): PageMessage | null {
  if (typeof encoded !== "string") return null;
  try {
    return parsePageMessage(JSON.parse(decodeURIComponent(encoded)));
  } catch {
    return null;
  }
}

export function textEditPrompt(m: Extract<PageMessage, { type: "text-edit-commit" }>): string {
  const component = m.componentName ? `, component: ${m.componentName}` : "";
  return `Please update the text content of the <${m.tag}> element (selector: "${m.selector}"${component}) from "${m.oldText}" to "${m.newText}".`;
}
