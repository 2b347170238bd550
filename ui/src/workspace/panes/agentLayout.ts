// The pane layout for several instances of an external coding agent started at once.
import type { PaneLeaf, PaneNode, PaneSplit } from "./paneTree";

// The pane tree for `count` instances: leaves first (in order), then the splits, each with a
// fresh id. 1: the leaf; 2: side by side; 3: one beside two stacked; 4: two columns of two.
export function agentInstanceLayout(count: number, newId: () => number, cwd?: string): { paneTree: PaneNode; leafIds: number[] } {
  if (!Number.isInteger(count) || count < 1 || count > 4) throw new RangeError("Agent instance count must be between 1 and 4.");
  const leaves: PaneLeaf[] = [];
  for (let i = 0; i < count; i++) leaves.push(cwd === undefined ? { kind: "leaf", id: newId() } : { kind: "leaf", id: newId(), cwd });
  const split = (dir: "row" | "col", children: PaneNode[]): PaneSplit => ({ kind: "split", id: newId(), dir, children });
  const [a, b, c, d] = leaves;
  let paneTree: PaneNode;
  if (count === 1) paneTree = a;
  else if (count === 2) paneTree = split("row", [a, b]);
  else if (count === 3) {
    const right = split("col", [b, c]);
    paneTree = split("row", [a, right]);
  } else {
    const left = split("col", [a, b]);
    const right = split("col", [c, d]);
    paneTree = split("row", [left, right]);
  }
  return { paneTree, leafIds: leaves.map((l) => l.id) };
}
