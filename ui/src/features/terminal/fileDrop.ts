// Files dropped from the file manager onto a terminal pane arrive as one line of quoted paths
// on the pane's command line; nothing runs. The host reports the pointer in physical pixels.
import { create } from "zustand";

import { currentWindow, toPagePoint, type UnlistenFn } from "../../platform/host";
import type { DragDropEvent } from "../../platform/host/plugins/window";
import type { PathDropTarget } from "../../workspace/layout/pathDropTargets";
import { droppedPathsWrite, type TerminalWrite } from "./terminalWrite";

// The pane under a drag of files, while there is one.
export const useFileDragStore = create<{ dragging: boolean; overLeaf: number | null }>(() => ({ dragging: false, overLeaf: null }));

export function leafAt(point: { x: number; y: number }, doc: Document = document): number | null {
  const el = doc.elementFromPoint(point.x, point.y)?.closest<HTMLElement>("[data-pane-leaf]");
  const id = el ? Number(el.dataset.paneLeaf) : NaN;
  return Number.isInteger(id) ? id : null;
}

export interface DropSink {
  write(leafId: number, write: TerminalWrite): boolean;
  refuse(reason: string): void;
}

// One drag event: tracks the pane under the pointer and, on drop, writes the paths there.
export function handleDragEvent(event: DragDropEvent, sink: DropSink, ratio = window.devicePixelRatio, doc: Document = document): void {
  if (event.type === "leave") {
    useFileDragStore.setState({ dragging: false, overLeaf: null });
    return;
  }
  const leaf = leafAt(toPagePoint(event.position, ratio), doc);
  if (event.type !== "drop") {
    useFileDragStore.setState({ dragging: true, overLeaf: leaf });
    return;
  }
  useFileDragStore.setState({ dragging: false, overLeaf: null });
  if (leaf === null || event.paths.length === 0) return;
  const write = droppedPathsWrite(event.paths);
  if (!write.ok) sink.refuse(write.reason);
  else sink.write(leaf, write);
}

export async function listenForFileDrops(sink: DropSink): Promise<UnlistenFn> {
  try {
    return await currentWindow().onDragDropEvent((e) => handleDragEvent(e.payload, sink));
  } catch (error) {
    console.error("[torvanel] drag-drop listen failed:", error);
    return () => {};
  }
}

// The same panes as a target of rows dragged inside the page (the explorer's), whose pointer
// is already in page pixels.
export function terminalPathTarget(sink: DropSink, doc: Document = document): PathDropTarget {
  return {
    takes: (point) => leafAt(point, doc) !== null,
    hover: (point) => handleDragEvent(point ? { type: "over", position: point } : { type: "leave" }, sink, 1, doc),
    drop: (paths, point) => handleDragEvent({ type: "drop", paths: [...paths], position: point }, sink, 1, doc),
  };
}
