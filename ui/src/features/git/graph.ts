// The commit graph's lanes. Commits come newest first; each lane slot holds the sha it waits for
// (a parent of a commit already drawn) or null when free. A row records where its node sits and
// the edges drawn above it (from the row before) and below it (towards its parents). The state
// after a page continues the graph when older commits are appended.

export const LANE_COLORS = ["#38bdf8", "#a855f7", "#34d399", "#f59e0b", "#f43f5e", "#818cf8", "#2dd4bf", "#ec4899"] as const;
export const laneColor = (lane: number) => LANE_COLORS[lane % LANE_COLORS.length]!;

export type GraphEdge =
  | { kind: "straight"; lane: number; color: string }
  | { kind: "merge"; fromLane: number; toLane: number; color: string }
  | { kind: "branch"; fromLane: number; toLane: number; color: string };

export interface GraphRow {
  sha: string;
  lane: number;
  nodeColor: string;
  laneCount: number;
  topEdges: GraphEdge[];
  bottomEdges: GraphEdge[];
}

export interface GraphState {
  lanes: Array<string | null>;
}

export interface GraphCommit {
  sha: string;
  parents: readonly string[];
}

export const EMPTY_GRAPH: GraphState = Object.freeze({ lanes: [] }) as GraphState;

function freeSlot(lanes: Array<string | null>): number {
  const free = lanes.indexOf(null);
  if (free >= 0) return free;
  lanes.push(null);
  return lanes.length - 1;
}

function rowOf(commit: GraphCommit, lanes: Array<string | null>): GraphRow {
  const waiting: number[] = [];
  lanes.forEach((sha, i) => sha === commit.sha && waiting.push(i));
  const lane = waiting.length ? waiting[0]! : freeSlot(lanes);
  const before = [...lanes];
  const topEdges: GraphEdge[] = [];
  before.forEach((sha, e) => {
    if (sha === null) return;
    if (sha === commit.sha && e !== lane) topEdges.push({ kind: "merge", fromLane: e, toLane: lane, color: laneColor(e) });
    else topEdges.push({ kind: "straight", lane: e, color: laneColor(e) });
  });
  for (const i of waiting) lanes[i] = null;
  lanes[lane] = null;

  const bottomEdges: GraphEdge[] = [];
  const branchTargets = new Set<number>();
  const [first, ...rest] = commit.parents;
  if (first !== undefined) lanes[lane] = first;
  for (const parent of rest) {
    let slot = lanes.indexOf(parent);
    if (slot < 0) {
      slot = freeSlot(lanes);
      lanes[slot] = parent;
    }
    if (slot !== lane) {
      bottomEdges.push({ kind: "branch", fromLane: lane, toLane: slot, color: laneColor(slot) });
      branchTargets.add(slot);
    }
  }
  lanes.forEach((sha, i) => {
    if (sha !== null && !branchTargets.has(i)) bottomEdges.push({ kind: "straight", lane: i, color: laneColor(i) });
  });
  while (lanes.length && lanes[lanes.length - 1] === null) lanes.pop();
  return {
    sha: commit.sha,
    lane,
    nodeColor: laneColor(lane),
    laneCount: Math.max(before.length, lanes.length, lane + 1),
    topEdges,
    bottomEdges,
  };
}

export function computeGraphRows(commits: readonly GraphCommit[], state: GraphState = EMPTY_GRAPH): { rows: GraphRow[]; state: GraphState } {
  const lanes = [...state.lanes];
  const rows = commits.map((c) => rowOf(c, lanes));
  return { rows, state: { lanes: [...lanes] } };
}

// Pixels: lanes beyond six share the width of six and show as "+N".
export const LANE_STEP = 14;
export const MAX_DRAWN_LANES = 6;
export const laneX = (lane: number) => 8 + LANE_STEP * lane;
export const graphColumnWidth = (laneCount: number) => 16 + LANE_STEP * Math.max(0, Math.min(laneCount, MAX_DRAWN_LANES) - 1) + 6;
export function laneOverflow(laneCount: number, maxLaneCount: number): string | null {
  const excess = laneCount - Math.min(maxLaneCount, MAX_DRAWN_LANES);
  return excess > 0 ? `+${excess}` : null;
}

// Keeps the graph of a growing list: when the newest commit is the same and the list only grew,
// only the new commits are laid out from the kept state; otherwise everything is laid out again.
export class GraphCache {
  private rows: GraphRow[] = [];
  private state: GraphState = EMPTY_GRAPH;
  private head: string | null = null;

  update(commits: readonly GraphCommit[]): GraphRow[] {
    const grew =
      commits.length >= this.rows.length &&
      this.rows.length > 0 &&
      commits[0]?.sha === this.head &&
      commits[this.rows.length - 1]?.sha === this.rows.at(-1)?.sha;
    if (grew) {
      const more = computeGraphRows(commits.slice(this.rows.length), this.state);
      this.rows = [...this.rows, ...more.rows];
      this.state = more.state;
    } else {
      const all = computeGraphRows(commits);
      this.rows = all.rows;
      this.state = all.state;
    }
    this.head = commits[0]?.sha ?? null;
    return this.rows;
  }
}

export const maxLaneCount = (rows: readonly GraphRow[]) => rows.reduce((m, r) => Math.max(m, r.laneCount), 0);
