// Which terminals run a coding agent, and in what phase; fed by "torvanel:agent-signal".
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type AgentPhase = "working" | "attention" | "finished" | "idle";

export interface AgentPhaseState {
  phases: Record<number, AgentPhase>;
  agents: Record<number, string>;
  setPhase(id: number, phase: AgentPhase): void;
  setAgent(id: number, agent: string): void;
  clear(id: number): void;
}

export const agentPhaseStore = createStore<AgentPhaseState>((set) => ({
  phases: {},
  agents: {},
  setPhase: (id, phase) => set((s) => ({ phases: { ...s.phases, [id]: phase } })),
  setAgent: (id, agent) => set((s) => ({ agents: { ...s.agents, [id]: agent } })),
  clear: (id) =>
    set((s) => {
      const phases = { ...s.phases };
      const agents = { ...s.agents };
      delete phases[id];
      delete agents[id];
      return { phases, agents };
    }),
}));

export const useAgentPhases = <T>(select: (s: AgentPhaseState) => T) => useStore(agentPhaseStore, select);

export function aggregateAgentState(
  phases: Record<number, AgentPhase>,
  agents: Record<number, string>,
  ids: readonly number[],
): { state: "attention" | "working" | "finished"; agent?: string } | null {
  if (ids.some((id) => phases[id] === "attention")) return { state: "attention" };
  const working = ids.find((id) => phases[id] === "working");
  if (working !== undefined) return { state: "working", agent: agents[working] };
  if (ids.some((id) => phases[id] === "finished")) return { state: "finished" };
  return null;
}

// The phase a signal kind leads to; null for kinds the engine ignores.
export function phaseOfSignal(kind: unknown): AgentPhase | "exited" | null {
  if (kind === "started" || kind === "working") return "working";
  if (kind === "attention" || kind === "finished") return kind;
  if (kind === "exited") return "exited";
  return null;
}
