// Marks on the page's way from its load to the first view a user can type into (the boot's
// steps, the settings read, the frame's first paint, the chats listed, the composer, the sign-in
// screen or a terminal's first output), stamped with the wall clock the host's marks use. They
// reach the host's trace only when the host traces (the start-up bench); otherwise a mark is an
// entry in a short list that nobody reads. Each name is marked once per page life.
import { useEffect } from "react";

type Mark = [string, number];

const MAX_MARKS = 200;
const SEND_AFTER_MS = 50;
const marks: Mark[] = [];
const seen = new Set<string>();
let timer: ReturnType<typeof setTimeout> | null = null;

interface TraceBridge {
  post(command: string, payload: unknown): Promise<unknown>;
}

const traced = (): TraceBridge | null => {
  const w = globalThis as { __TORVANEL_TRACED__?: boolean; __TORVANEL_INTERNALS__?: TraceBridge };
  return w.__TORVANEL_TRACED__ === true && w.__TORVANEL_INTERNALS__ ? w.__TORVANEL_INTERNALS__ : null;
};

const wallMicros = (at: number) => Math.round((performance.timeOrigin + at) * 1000);

// The browser's own timings of the load, those not sent yet: the page shell's answer, each
// script and style sheet's answer, the paints.
let navSent = false;
let resourcesSent = 0;
const paintsSent = new Set<string>();
function loadTimings(): Mark[] {
  const out: Mark[] = [];
  const nav = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  if (nav && !navSent) {
    navSent = true;
    out.push(["page-requested", wallMicros(nav.requestStart)], ["page-answered", wallMicros(nav.responseEnd)]);
    out.push(["page-parsed", wallMicros(nav.domInteractive)]);
  }
  const resources = performance.getEntriesByType("resource") as PerformanceResourceTiming[];
  for (const entry of resources.slice(resourcesSent)) {
    const path = new URL(entry.name, location.href).pathname;
    if (/\.(js|css)$/.test(path)) out.push([`fetched ${path.split("/").pop()}`, wallMicros(entry.responseEnd)]);
  }
  resourcesSent = resources.length;
  for (const entry of performance.getEntriesByType("paint")) {
    if (paintsSent.has(entry.name)) continue;
    paintsSent.add(entry.name);
    out.push([entry.name, wallMicros(entry.startTime)]);
  }
  return out;
}

// Marks the document's inline script made before this module loaded.
function earlyMarks(): Mark[] {
  const w = globalThis as { __TORVANEL_EARLY_MARKS__?: Mark[] };
  return (w.__TORVANEL_EARLY_MARKS__ ?? []).splice(0);
}

function send(): void {
  timer = null;
  const bridge = traced();
  if (!bridge) return;
  const batch = [...earlyMarks(), ...marks.splice(0), ...loadTimings()];
  if (batch.length) void bridge.post("__trace_marks", { marks: batch }).catch(() => {});
}

export function startupMark(name: string): void {
  if (seen.has(name) || seen.size >= MAX_MARKS) return;
  seen.add(name);
  marks.push([name, wallMicros(performance.now())]);
  if (timer === null && traced()) timer = setTimeout(send, SEND_AFTER_MS);
}

// Marks `name` when the component's first frame has been painted.
export function useStartupPaintMark(name: string): void {
  useEffect(() => {
    requestAnimationFrame(() => setTimeout(() => startupMark(name), 0));
  }, [name]);
}
