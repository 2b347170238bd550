// The pane's page tools, apart from React: the element inspector ("dom") and the page
// selection ("annotate"), one at a time; how each is switched on and off in whichever engine
// shows the page; and which of the page's reports a tool takes.
import type { PageMessage } from "./pageMessages";
import type { Content, Rect } from "./paneRules";
import { ANNOTATE_SOURCE, INSPECTOR_SOURCE } from "./pageScript";

export type PageTool = "dom" | "annotate";
export const PREVIEW_TOOL_EVENT = "torvanel:preview-tool";
export const isPageTool = (v: unknown): v is PageTool => v === "dom" || v === "annotate";

// Asking for the tool that is on turns it off; another one replaces it.
export function switchTool(current: PageTool | null, asked: PageTool): { next: PageTool | null; off: PageTool | null; on: PageTool | null } {
  if (current === asked) return { next: null, off: asked, on: null };
  return { next: asked, off: current, on: asked };
}

export function toolForKey(e: Pick<KeyboardEvent, "ctrlKey" | "shiftKey" | "altKey" | "metaKey" | "key" | "code">): PageTool | null {
  if (!e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return null;
  const key = e.code === "KeyX" || e.key.toLowerCase() === "x" ? "x" : e.code === "KeyC" || e.key.toLowerCase() === "c" ? "c" : "";
  return key === "x" ? "dom" : key === "c" ? "annotate" : null;
}

export type PageCommand = "activate" | "deactivate" | "finish";
const MESSAGES: Record<PageTool, Record<PageCommand, string>> = {
  dom: { activate: "inspect-activate", deactivate: "inspect-deactivate", finish: "inspect-deactivate" },
  annotate: { activate: "annotate-activate", deactivate: "annotate-deactivate", finish: "annotate-finish-request" },
};
const GLOBALS: Record<PageTool, Record<PageCommand, string>> = {
  dom: { activate: "__torvanel_inspector_activate", deactivate: "__torvanel_inspector_deactivate", finish: "__torvanel_inspector_deactivate" },
  annotate: { activate: "__torvanel_annotate_activate", deactivate: "__torvanel_annotate_deactivate", finish: "__torvanel_annotate_finish" },
};

export const frameMessage = (tool: PageTool, command: PageCommand) => ({ type: MESSAGES[tool][command] });

// A native view runs this in its isolated world: activation installs the scripts first (each
// installs once), the other commands only call what is there.
export function nativeScript(tool: PageTool, command: PageCommand): string {
  const fn = GLOBALS[tool][command];
  const callIt = `if (typeof window.${fn} === "function") window.${fn}();`;
  return command === "activate" ? `${INSPECTOR_SOURCE}\n${ANNOTATE_SOURCE}\n${callIt}` : callIt;
}

// How a tool reaches the page now shown: by message to a frame whose scripts are in (or go
// in, when its document is reachable), through the host for a native view, or not at all
// until the pane shows a copy whose scripts it can reach.
export type Route = "post" | "inject" | "snapshot" | "eval" | "none";
export function activationRoute(content: Content, frameReachable: boolean): Route {
  switch (content) {
    case "snapshot":
      return "post";
    case "iframe":
      return frameReachable ? "inject" : "snapshot";
    case "native":
      return "eval";
    default:
      return "none";
  }
}

// Asks the page for a picture: of the whole page, or of a region drawn over the pane (as
// fractions of the page's viewport, which only the page can turn into its own pixels).
export const captureMessage = (view: Rect | null) => (view ? { type: "capture-screenshot", view } : { type: "capture-screenshot", region: null });

// A picture is drawn by the page's own script, and only a framed page hands one back: the
// page of a native view, like a frame of another origin, is pictured in its snapshot copy.
export function captureRoute(content: Content, frameReachable: boolean): Route | "agent" {
  if (content === "agent") return "agent";
  if (content === "native") return "snapshot";
  return activationRoute(content, frameReachable);
}

// Picks count only while their own tool is on.
export function takes(tool: PageTool | null, m: PageMessage): boolean {
  switch (m.type) {
    case "element-select":
      return tool === "dom";
    case "annotation-finish":
    case "annotation-cancel":
      return tool === "annotate";
    default:
      return true;
  }
}
