// Views that take paths dragged inside the page: terminal panes put them on the command line,
// the composer attaches them. A drag of explorer rows asks these first; over one of them a
// release hands it the paths instead of moving the files.
export interface PagePoint {
  x: number;
  y: number;
}

export interface PathDropTarget {
  // Whether the point (CSS pixels of the page) is over this target.
  takes(point: PagePoint): boolean;
  // The pointer is over the target at `point`, or has left it (null).
  hover(point: PagePoint | null): void;
  drop(paths: readonly string[], point: PagePoint): void;
}

const targets = new Set<PathDropTarget>();

export function registerPathDropTarget(target: PathDropTarget): () => void {
  targets.add(target);
  return () => void targets.delete(target);
}

export function pathDropTargetAt(point: PagePoint): PathDropTarget | null {
  for (const target of targets) if (target.takes(point)) return target;
  return null;
}
