import type { Extension } from "@codemirror/state";
import { EditorView, ViewPlugin, tooltips } from "@codemirror/view";

import { zoomAbove } from "../controls/zoom";

// The window in the units of an element under `zoom`: its boxes are reported in those units.
export const windowIn = (zoom: number, width: number, height: number) => ({ left: 0, top: 0, right: width / zoom, bottom: height / zoom });

// Tooltips (completion lists, hovers) of an editor that sits inside the page zoom, mounted at the
// top of the page so no pane clips them. The editor reports its positions in its zoomed units; a
// list placed in unzoomed pixels would land off its line (and over it when shown below), so the
// host they mount in carries the editor's own zoom, and the room they may use is the window in
// those units.
export function zoomedTooltips(): Extension {
  const host = document.createElement("div");
  host.className = "tv-cm-tooltip-host";
  document.body.appendChild(host);
  const follow = (view: EditorView) => {
    const zoom = zoomAbove(view.dom);
    if (host.style.zoom !== String(zoom)) host.style.zoom = String(zoom);
    return zoom;
  };
  return [
    tooltips({
      parent: host,
      tooltipSpace: (view) => windowIn(follow(view), window.innerWidth, window.innerHeight),
    }),
    ViewPlugin.define((view) => {
      requestAnimationFrame(() => follow(view));
      return { destroy: () => host.remove() };
    }),
  ];
}
