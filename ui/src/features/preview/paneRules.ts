// The preview pane's decisions, apart from React: which engine shows the page, where the
// native web view goes and whether it shows, when a hidden pane lets go of its page.
import { isEmbeddable } from "./address";
import type { EngineMode } from "./agentBrowser";

export const SUSPEND_AFTER_MS = 30_000;
export const CONTROL_RAIL_WIDTH = 46;

export type Content = "empty" | "agent" | "snapshot" | "iframe" | "native";

export function contentFor(mode: EngineMode, url: string): Content {
  if (mode === "agent") return "agent";
  if (!url) return "empty";
  if (mode === "proxied") return "snapshot";
  return isEmbeddable(url) ? "iframe" : "native";
}

// Why the console stays empty for the page on show, when it must: a live frame of another
// origin and the native web view keep the page's console out of the pane's reach.
export function consoleNotice(content: Content, frameReachable: boolean): string | null {
  if (content === "iframe" && !frameReachable)
    return "This page is shown live from another origin, so the pane cannot read its console. Use Snapshot view to capture its console output and errors.";
  if (content === "native") return "Sites in the native web view keep their console to themselves. Use Snapshot view to capture console output and errors.";
  return null;
}

// One label per pane; the host keeps the characters it accepts in a view's name.
export const webViewLabel = (paneId: string) => `preview-browser-${paneId.replace(/[^A-Za-z0-9_-]/g, "")}`;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

// The least drag that means a region rather than a slip of the hand, in pixels either way.
export const REGION_MIN_DRAG = 6;
const within = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// A drag over the shown page as fractions of the box it was drawn on (cut to that box), which
// the page turns into its own pixels; null for a drag too small to mean a region.
export function drawnRegion(from: Point, to: Point, box: Rect): Rect | null {
  if (!(box.width > 0 && box.height > 0)) return null;
  const [left, right] = [from.x, to.x].map((v) => within(v, box.x, box.x + box.width)).sort((a, b) => a - b);
  const [top, bottom] = [from.y, to.y].map((v) => within(v, box.y, box.y + box.height)).sort((a, b) => a - b);
  const width = right - left;
  const height = bottom - top;
  if (!(width > REGION_MIN_DRAG || height > REGION_MIN_DRAG) || width < 1 || height < 1) return null;
  return { x: (left - box.x) / box.width, y: (top - box.y) / box.height, width: width / box.width, height: height / box.height };
}

// The page measures in CSS pixels; the host places views in the window's pixels, which the
// app's zoom scales.
export const scaleRect = (r: Rect, zoom: number): Rect => ({ x: r.x * zoom, y: r.y * zoom, width: r.width * zoom, height: r.height * zoom });

// The part of `r` that every clipping box leaves visible; empty (zero size) where none is left.
export function clipRect(r: Rect, clips: readonly Rect[]): Rect {
  let [left, top, right, bottom] = [r.x, r.y, r.x + r.width, r.y + r.height];
  for (const c of clips) {
    left = Math.max(left, c.x);
    top = Math.max(top, c.y);
    right = Math.min(right, c.x + c.width);
    bottom = Math.min(bottom, c.y + c.height);
  }
  return { x: left, y: top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

export interface NativeViewInput {
  content: Content;
  live: boolean;
  paneVisible: boolean;
  dialogOpen: boolean;
  consoleOpen: boolean;
  rect: Rect;
  // The URL or the reload counter moved since the view was last sent somewhere.
  pageChanged: boolean;
}

export type NativeViewStep = { op: "close" } | { op: "hide" } | { op: "navigate"; visible: boolean } | { op: "bounds"; visible: boolean };

// It draws over the page, so it must step aside for dialogs and the console.
export function nativeViewStep(i: NativeViewInput): NativeViewStep {
  if (i.content !== "native" || !i.live) return { op: "close" };
  if (!i.paneVisible || i.dialogOpen) return { op: "hide" };
  const visible = !i.consoleOpen && i.rect.width > 1 && i.rect.height > 1;
  return i.pageChanged ? { op: "navigate", visible } : { op: "bounds", visible };
}

// A pane is live while shown and for a while after it is hidden; returning makes it live and
// reloads what it dropped.
export type Suspension = { live: boolean; hiddenSince: number | null };
export function suspensionAt(s: Suspension, visible: boolean, now: number, after = SUSPEND_AFTER_MS): Suspension & { reload: boolean } {
  if (visible) return { live: true, hiddenSince: null, reload: !s.live };
  const hiddenSince = s.hiddenSince ?? now;
  return { live: s.live && now - hiddenSince < after, hiddenSince, reload: false };
}

// Page scripts go in as early as the document allows, so they see its first console call.
export function withPageScripts(html: string, scripts: string): string {
  const head = /<head(?:\s[^>]*)?>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + scripts + html.slice(head.index + head[0].length);
  for (const mark of [/<\/head>/i, /<body/i]) {
    const at = html.search(mark);
    if (at >= 0) return html.slice(0, at) + scripts + html.slice(at);
  }
  return scripts + html;
}
