// The coding agents a chat started in terminal panes and supervises: one record per pane,
// with the rounds of work and review it has been through. The chat's commands list them, the
// live bridge registers them, and the review loop moves them through their phases.
import { create } from "zustand";

export type ManagedAgentPhase = "spawning" | "working" | "reviewing" | "done";

export interface ManagedAgent {
  leafId: number;
  tabId: number;
  sessionId: string;
  task: string;
  cwd: string;
  rounds: number;
  maxRounds: number;
  phase: ManagedAgentPhase;
  reviewedAtRound: number;
  pendingReview: boolean;
}

export const DEFAULT_MAX_ROUNDS = 3;

export interface ManagedAgentsState {
  // In the order they were registered.
  agents: ManagedAgent[];
  register(agent: Pick<ManagedAgent, "leafId" | "tabId" | "sessionId" | "task" | "cwd"> & { maxRounds?: number }): ManagedAgent;
  setPhase(leafId: number, phase: ManagedAgentPhase): void;
  markReviewed(leafId: number): void;
  setPendingReview(leafId: number, pending: boolean): void;
  bumpRound(leafId: number): void;
  remove(leafId: number): void;
  get(leafId: number): ManagedAgent | undefined;
  bySession(sessionId: string): ManagedAgent | undefined;
}

export const useManagedAgents = create<ManagedAgentsState>((set, get) => {
  const update = (leafId: number, change: (a: ManagedAgent) => Partial<ManagedAgent>) =>
    set((s) => (s.agents.some((a) => a.leafId === leafId) ? { agents: s.agents.map((a) => (a.leafId === leafId ? { ...a, ...change(a) } : a)) } : s));
  return {
    agents: [],
    register(o) {
      const agent: ManagedAgent = {
        leafId: o.leafId,
        tabId: o.tabId,
        sessionId: o.sessionId,
        task: o.task,
        cwd: o.cwd,
        rounds: 0,
        maxRounds: o.maxRounds ?? DEFAULT_MAX_ROUNDS,
        phase: "spawning",
        reviewedAtRound: -1,
        pendingReview: false,
      };
      // A pane holds one agent: registering it again starts the record afresh.
      set((s) => ({ agents: [...s.agents.filter((a) => a.leafId !== o.leafId), agent] }));
      return agent;
    },
    setPhase: (leafId, phase) => update(leafId, () => ({ phase })),
    markReviewed: (leafId) => update(leafId, (a) => ({ reviewedAtRound: a.rounds, pendingReview: false })),
    setPendingReview: (leafId, pending) => update(leafId, () => ({ pendingReview: pending })),
    bumpRound: (leafId) => update(leafId, (a) => ({ rounds: a.rounds + 1, phase: "working" })),
    remove: (leafId) => set((s) => (s.agents.some((a) => a.leafId === leafId) ? { agents: s.agents.filter((a) => a.leafId !== leafId) } : s)),
    get: (leafId) => get().agents.find((a) => a.leafId === leafId),
    bySession: (sessionId) => get().agents.find((a) => a.sessionId === sessionId),
  };
});

// Whether the agent's finished turn is still to be reviewed: not done, rounds left, and this
// round not reviewed yet.
export const shouldReview = (a: ManagedAgent): boolean => a.phase !== "done" && a.rounds < a.maxRounds && a.reviewedAtRound < a.rounds;
