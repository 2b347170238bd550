// What a list of sub-agent runs shows for one run: its title and last tool, then its badge.
import type { SubagentRecord } from "../engine/store/run";
import { runBadge, subagentTitle } from "./rules";

export function SubagentRunLabel({ run }: { run: SubagentRecord }) {
  const badge = runBadge(run);
  return (
    <>
      <span>
        {subagentTitle(run)}
        {run.lastTool ? ` · ${run.lastTool}` : ""}
      </span>
      <span className={`tv-run-badge ${badge.toLowerCase()}`}>{badge}</span>
    </>
  );
}
