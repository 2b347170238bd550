import { describe, expect, it } from "vitest";

import { computeGraphRows, GraphCache, graphColumnWidth, laneOverflow, type GraphCommit, type GraphEdge, type GraphRow } from "./graph";

const c = (sha: string, ...parents: string[]): GraphCommit => ({ sha, parents });
const edge = (e: GraphEdge) => (e.kind === "straight" ? `s${e.lane}` : `${e.kind[0]}${e.fromLane}>${e.toLane}`);
// One row as "sha@lane/count top | bottom".
const line = (r: GraphRow) =>
  `${r.sha}@${r.lane}/${r.laneCount} ${r.topEdges.map(edge).join(" ")} | ${r.bottomEdges.map(edge).join(" ")}`.replace(/ +/g, " ").trim();

describe("computeGraphRows", () => {
  it.each([
    ["a linear history stays on lane 0", [c("c3", "c2"), c("c2", "c1"), c("c1")], ["c3@0/1 | s0", "c2@0/1 s0 | s0", "c1@0/1 s0 |"]],
    [
      "a merge opens a lane for its second parent, which later lands on it",
      [c("m", "a", "b"), c("a", "r"), c("b", "r"), c("r")],
      ["m@0/2 | b0>1 s0", "a@0/2 s0 s1 | s0 s1", "b@1/2 s0 s1 | s0 s1", "r@0/2 s0 m1>0 |"],
    ],
    [
      "two tips before their common ancestor merge back into lane 0",
      [c("t1", "x"), c("t2", "x"), c("x")],
      ["t1@0/1 | s0", "t2@1/2 s0 | s0 s1", "x@0/2 s0 m1>0 |"],
    ],
    ["a second root takes the first free lane with no edge above it", [c("a", "b"), c("r2"), c("b")], ["a@0/1 | s0", "r2@1/2 s0 | s0", "b@0/1 s0 |"]],
    [
      "a second parent already waited for is joined, not given a new lane",
      [c("t", "p"), c("m", "q", "p"), c("q", "p"), c("p")],
      ["t@0/1 | s0", "m@1/2 s0 | b1>0 s1", "q@1/2 s0 s1 | s0 s1", "p@0/2 s0 m1>0 |"],
    ],
  ])("%s", (_name, commits, golden) => {
    const { rows, state } = computeGraphRows(commits);
    expect(rows.map(line)).toEqual(golden);
    expect(state.lanes).toEqual([]);
  });

  it("colours nodes and edges by lane", () => {
    const [m] = computeGraphRows([c("m", "a", "b")]).rows;
    expect(m!.nodeColor).toBe("#38bdf8");
    expect(m!.bottomEdges[0]).toEqual({ kind: "branch", fromLane: 0, toLane: 1, color: "#a855f7" });
  });

  // A history with merges, branches that fork and join, and a second root.
  function history(n: number): GraphCommit[] {
    const commits: GraphCommit[] = [];
    for (let i = n; i >= 1; i--) {
      const parents: string[] = [];
      if (i > 1 && i !== 20) parents.push(`c${i - 1}`);
      if (i % 7 === 0 && i > 8) parents.push(`c${i - 5}`);
      if (i % 11 === 0 && i > 13) parents.push(`c${i - 9}`);
      commits.push(c(`c${i}`, ...parents));
    }
    return commits;
  }

  it("computing in pages gives the rows of computing at once", () => {
    const all = history(60);
    const whole = computeGraphRows(all).rows;
    for (const size of [1, 7, 30]) {
      let state = undefined;
      const paged: GraphRow[] = [];
      for (let at = 0; at < all.length; at += size) {
        const page = computeGraphRows(all.slice(at, at + size), state);
        paged.push(...page.rows);
        state = page.state;
      }
      expect(paged).toEqual(whole);
    }
    const cache = new GraphCache();
    cache.update(all.slice(0, 30));
    expect(cache.update(all)).toEqual(whole);
    // A new head lays everything out again.
    expect(cache.update([c("new", "c60"), ...all])).toEqual(computeGraphRows([c("new", "c60"), ...all]).rows);
  });
});

describe("graph column width", () => {
  it.each([
    [1, 22, null],
    [6, 92, null],
    [8, 92, "+2"],
  ])("%i lanes: %i px, overflow %s", (lanes, width, overflow) => {
    expect(graphColumnWidth(lanes)).toBe(width);
    expect(laneOverflow(lanes, lanes)).toBe(overflow);
  });
});
