// One row of the commit graph: the lanes passing through, curves into and out of the node, the
// node itself, and "+N" when the row has more lanes than the column draws.
import { graphColumnWidth, laneOverflow, laneX, MAX_DRAWN_LANES, type GraphEdge, type GraphRow } from "./graph";

function edgePath(e: GraphEdge, top: boolean, c: number, h: number): string {
  if (e.kind === "straight") return top ? `M${laneX(e.lane)},0 L${laneX(e.lane)},${c}` : `M${laneX(e.lane)},${c} L${laneX(e.lane)},${h}`;
  const [x1, x2] = [laneX(e.fromLane), laneX(e.toLane)];
  if (e.kind === "merge") {
    const y = 0.55 * c;
    return `M${x1},0 C${x1},${y} ${x2},${y} ${x2},${c}`;
  }
  const y = c + 0.45 * (h - c);
  return `M${x1},${c} C${x1},${y} ${x2},${y} ${x2},${h}`;
}

export function GraphCell({ row, rowHeight, maxLaneCount, active }: { row: GraphRow; rowHeight: number; maxLaneCount: number; active: boolean }) {
  const h = rowHeight;
  const c = Math.round(h / 2);
  const width = graphColumnWidth(maxLaneCount);
  const overflow = row.laneCount > Math.min(maxLaneCount, MAX_DRAWN_LANES) ? laneOverflow(row.laneCount, maxLaneCount) : null;
  const x = laneX(row.lane);
  return (
    <svg width={width} height={h} style={{ overflow: "visible", flex: "none" }} aria-hidden data-graph-cell>
      {row.topEdges.map((e, i) => (
        <path key={`t${i}`} d={edgePath(e, true, c, h)} stroke={e.color} strokeWidth={1.5} strokeLinecap="round" fill="none" />
      ))}
      {row.bottomEdges.map((e, i) => (
        <path key={`b${i}`} d={edgePath(e, false, c, h)} stroke={e.color} strokeWidth={1.5} strokeLinecap="round" fill="none" />
      ))}
      {active && <circle cx={x} cy={c} r={6.5} fill="none" stroke={row.nodeColor} strokeOpacity={0.35} strokeWidth={1.4} />}
      <circle cx={x} cy={c} r={active ? 4.6 : 3.6} fill={row.nodeColor} stroke="var(--background)" strokeWidth={1.5} />
      {overflow && (
        <text x={width - 4} y={c + 3} textAnchor="end" fontSize={8} fill="var(--muted-foreground)">
          {overflow}
        </text>
      )}
    </svg>
  );
}
