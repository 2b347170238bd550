// The back end's web view placed over this element. It draws above the page, so it steps
// aside (hidden) for dialogs and the console, and follows the element on every size change.
import { useEffect, useRef } from "react";

import { isDesktopHost, listen } from "../../platform/host";
import { native } from "../../platform/native";
import { zoomAbove } from "../../kit/controls/zoom";
import { clipRect, nativeViewStep, scaleRect, type Content, type Rect } from "./paneRules";

const ignore = () => {};

// Anything on screen that a view over the page would cover: a dialog, a floating layer of the
// page (a menu, a popover), or the settings page over the workspace.
const dialogOpen = () => !!document.querySelector('[role="dialog"], [role="alertdialog"], .tv-layer, [data-settings-tab]');

// An element's box in window pixels: inside the page's CSS zoom it is answered in the zoomed
// content's units, while the host places views in the window's.
function windowBox(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return scaleRect({ x: r.x, y: r.y, width: r.width, height: r.height }, zoomAbove(el));
}

// The part of the element's box its clipping ancestors (a scrolling area, a device frame, the
// pane) leave showing. The view draws over the page and nothing of the page clips it, so a
// frame wider than its pane must not spread it over the pane's rail or its neighbours.
function shownBox(el: Element): Rect {
  const clips: Rect[] = [];
  for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.overflowX !== "visible" || s.overflowY !== "visible") clips.push(windowBox(n));
  }
  return clipRect(windowBox(el), clips);
}

export interface NativeWebViewProps {
  label: string;
  url: string;
  reloadKey: number;
  content: Content;
  live: boolean;
  paneVisible: boolean;
  consoleOpen: boolean;
  onNavigated(url: string): void;
  onLoaded(): void;
}

export function NativeWebView(p: NativeWebViewProps) {
  const host = useRef<HTMLDivElement>(null);
  const sent = useRef<string | null>(null);
  const props = useRef(p);
  props.current = p;

  // Sends where the view goes now; a page never loaded in this view (or reloaded) navigates.
  const place = useRef(() => {});
  place.current = () => {
    const { label, url, reloadKey, content, live, paneVisible, consoleOpen } = props.current;
    const el = host.current;
    const box = el ? shownBox(el) : { x: 0, y: 0, width: 0, height: 0 };
    const page = `${url}#${reloadKey}`;
    const step = nativeViewStep({
      content,
      live,
      paneVisible,
      dialogOpen: dialogOpen(),
      consoleOpen,
      rect: box,
      pageChanged: sent.current !== page,
    });
    switch (step.op) {
      case "close":
        if (sent.current !== null) void native.previewWebviewClose(label).catch(ignore);
        sent.current = null;
        return;
      case "hide":
        if (sent.current !== null) void native.previewWebviewSetVisible(false, label).catch(ignore);
        return;
      case "navigate":
        sent.current = page;
        void native.previewWebviewNavigate(url, box.x, box.y, box.width, box.height, step.visible, label).catch(ignore);
        return;
      case "bounds":
        void native.previewWebviewBounds(box.x, box.y, box.width, box.height, step.visible, label).catch(ignore);
        return;
    }
  };

  const inUse = p.content === "native" && p.live;
  useEffect(() => {
    const run = () => place.current();
    const frame = requestAnimationFrame(run);
    const again = setTimeout(run, 60);
    return () => (cancelAnimationFrame(frame), clearTimeout(again));
  }, [p.url, p.reloadKey, p.content, p.live, p.paneVisible, p.consoleOpen]);

  useEffect(() => {
    if (!inUse) return;
    const run = () => place.current();
    const sizes = new ResizeObserver(run);
    if (host.current) sizes.observe(host.current);
    window.addEventListener("resize", run);
    // A dialog may open anywhere in the window.
    let lastDialog = dialogOpen();
    const dialogs = new MutationObserver(() => {
      const open = dialogOpen();
      if (open === lastDialog) return;
      lastDialog = open;
      run();
    });
    dialogs.observe(document.body, { childList: true, subtree: true });
    // The app's zoom lives in the root's style: a new zoom moves the view in window pixels,
    // and the layout that follows it may move the host without resizing it.
    const timers: number[] = [];
    const settle = () => {
      run();
      timers.push(requestAnimationFrame(run), window.setTimeout(run, 60), window.setTimeout(run, 250));
    };
    const zoom = new MutationObserver(settle);
    zoom.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
    return () => {
      sizes.disconnect();
      dialogs.disconnect();
      zoom.disconnect();
      window.removeEventListener("resize", run);
      for (const t of timers) {
        cancelAnimationFrame(t);
        clearTimeout(t);
      }
    };
  }, [inUse]);

  useEffect(() => {
    if (!isDesktopHost()) return;
    const label = p.label;
    const stops = [
      listen<{ label?: string; url?: string }>("preview:webview-navigated", ({ payload }) => {
        if (payload?.label === label && typeof payload.url === "string" && payload.url && payload.url !== props.current.url) {
          // The view is already there: the new address needs no navigation of ours.
          sent.current = `${payload.url}#${props.current.reloadKey}`;
          props.current.onNavigated(payload.url);
        }
      }),
      listen<{ label?: string; event?: string }>("preview:webview-load", ({ payload }) => {
        if (payload?.label === label && payload.event === "finished") props.current.onLoaded();
      }),
    ];
    return () => {
      for (const s of stops) void s.then((off) => off()).catch(ignore);
    };
  }, [p.label]);

  // Unmounting closes the view.
  useEffect(() => {
    const label = p.label;
    return () => void native.previewWebviewClose(label).catch(ignore);
  }, [p.label]);

  return <div ref={host} className="tv-preview-native" data-preview-native={p.label} />;
}
