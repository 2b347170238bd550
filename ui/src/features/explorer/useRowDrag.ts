// Dragging explorer rows with the pointer: after 5 px a floating label follows it; over a
// terminal pane or the composer the row's path goes to them on release, over the tree it
// moves into the folder under the pointer. A collapsed folder held under the pointer for
// 700 ms opens. The click that ends a drag is swallowed.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";

import { pathDropTargetAt, type PagePoint, type PathDropTarget } from "../../workspace/layout/pathDropTargets";
import { moveTargetFolder, type DragHover } from "./dragTarget";

export const DRAG_THRESHOLD_PX = 5;
export const HOVER_EXPAND_MS = 700;

export interface RowDragState {
  name: string;
  point: PagePoint;
  // The folder a release would move into, if any.
  folder: string | null;
}

interface Options {
  root: string | null;
  treeRef: RefObject<HTMLElement | null>;
  isCollapsedFolder: (path: string) => boolean;
  expand: (path: string) => void;
  move: (source: string, folder: string) => void;
}

// The row or empty tree area under a point of this explorer's tree.
export function hoverAt(point: PagePoint, tree: HTMLElement | null): DragHover {
  const el = document.elementFromPoint(point.x, point.y);
  if (!tree || !el || !tree.contains(el)) return null;
  const row = el.closest<HTMLElement>("[data-explorer-row]");
  if (!row?.dataset.explorerRow) return "root";
  return { path: row.dataset.explorerRow, isDir: row.dataset.dir !== undefined };
}

export function useRowDrag({ root, treeRef, isCollapsedFolder, expand, move }: Options) {
  const [drag, setDrag] = useState<RowDragState | null>(null);
  const latest = useRef({ root, isCollapsedFolder, expand, move });
  latest.current = { root, isCollapsedFolder, expand, move };
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  const onRowPointerDown = (e: ReactPointerEvent, source: { path: string; name: string }) => {
    if (e.button !== 0) return;
    stop.current?.();
    const start = { x: e.clientX, y: e.clientY };
    let started = false;
    let page: PathDropTarget | null = null;
    let folder: string | null = null;
    let expandTimer: ReturnType<typeof setTimeout> | undefined;
    let expandingFor: string | null = null;
    let last: PagePoint = start;
    // A press on a row never starts a text selection: the page would select everything the
    // pointer passes over while it drags (the web view knows no unprefixed `user-select`).
    const noSelect = (ev: Event) => ev.preventDefault();
    document.addEventListener("selectstart", noSelect, true);

    const track = (point: PagePoint) => {
      last = point;
      const target = pathDropTargetAt(point);
      if (target !== page) page?.hover(null);
      page = target;
      page?.hover(point);
      folder = page ? null : moveTargetFolder(source.path, hoverAt(point, treeRef.current), latest.current.root);
      // A collapsed folder that stays the target opens after a moment.
      const closed = folder && latest.current.isCollapsedFolder(folder) ? folder : null;
      if (closed !== expandingFor) {
        clearTimeout(expandTimer);
        expandingFor = closed;
        if (closed) expandTimer = setTimeout(() => latest.current.expand(closed), HOVER_EXPAND_MS);
      }
      setDrag({ name: source.name, point, folder });
    };
    const onMove = (ev: PointerEvent) => {
      if ((ev.buttons & 1) === 0) return end(false);
      const point = { x: ev.clientX, y: ev.clientY };
      if (!started && Math.hypot(point.x - start.x, point.y - start.y) < DRAG_THRESHOLD_PX) return;
      if (!started) {
        started = true;
        window.getSelection()?.removeAllRanges();
      }
      track(point);
    };
    const onUp = (ev: PointerEvent) => {
      if (started) track({ x: ev.clientX, y: ev.clientY });
      end(true);
    };
    const onKey = (ev: KeyboardEvent) => ev.key === "Escape" && end(false);
    const end = (release: boolean) => {
      window.removeEventListener("pointermove", onMove, true);
      window.removeEventListener("pointerup", onUp, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", cancel);
      document.removeEventListener("selectstart", noSelect, true);
      clearTimeout(expandTimer);
      stop.current = null;
      if (!started) return;
      setDrag(null);
      if (release && page) page.drop([source.path], last);
      else page?.hover(null);
      if (release && !page && folder) latest.current.move(source.path, folder);
      swallowNextClick();
    };
    const cancel = () => end(false);
    window.addEventListener("pointermove", onMove, true);
    window.addEventListener("pointerup", onUp, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", cancel);
    stop.current = cancel;
  };

  return { drag, onRowPointerDown };
}

function swallowNextClick() {
  const swallow = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
  };
  window.addEventListener("click", swallow, { capture: true, once: true });
  setTimeout(() => window.removeEventListener("click", swallow, true), 0);
}
