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
  | { type: "annotation-cancel" };

const LEVELS = new Set(["log", "info", "warn", "error"]);
const MAX_TEXT = 20_000;
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v.slice(0, MAX_TEXT) : fallback);
const record = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export function parsePageMessage(data: unknown): PageMessage | null {
  const m = record(data);
  if (!m) return null;
  switch (m.type) {
    case "inspector-ready":
    case "annotation-cancel":
      return { type: m.type };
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
      const tag = str(el.tag).toLowerCase();
      if (!/^[a-z][a-z0-9-]*$/.test(tag) || typeof m.oldText !== "string" || typeof m.newText !== "string") return null;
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
