// The coding-agent state of a terminal tab: the agent phases of the pseudo-terminals behind
// its panes, taken together (attention before working before finished).
import { leafIds } from "../../workspace/panes/paneTree";
import type { TerminalTab } from "../../workspace/tabs/types";
import { aggregateAgentState, useAgentPhases, type AgentPhaseState } from "./agentPhases";
import { ptyOfLeaf } from "./engine";

export function terminalAgentState(tab: Pick<TerminalTab, "paneTree">, s: Pick<AgentPhaseState, "phases" | "agents">) {
  const ptys = leafIds(tab.paneTree)
    .map((leaf) => ptyOfLeaf(String(leaf)))
    .filter((id): id is number => id !== null);
  return aggregateAgentState(s.phases, s.agents, ptys);
}

// Follows the phases as signals arrive; a tab that is not a terminal has no state.
export function useTerminalAgentState(tab: Pick<TerminalTab, "paneTree"> | null) {
  const phases = useAgentPhases((s) => s.phases);
  const agents = useAgentPhases((s) => s.agents);
  return tab ? terminalAgentState(tab, { phases, agents }) : null;
}
