// The review loop of a managed coding agent, driven by agent signals: a finished turn in the
// active chat is reviewed at once, in another chat once it becomes active; each round is
// reviewed once, up to the agent's rounds; an exited agent is forgotten.
import { beforeEach, describe, expect, test, vi } from "vitest";

import { useManagedAgents } from "../../workspace/agents/managedAgents";
import { onManagedAgentSignal, runPendingReview, type AgentReviewDeps } from "./agentReview";

vi.mock("../chat", () => ({ sayIntoChat: () => {}, useChatStore: { getState: () => ({}), subscribe: () => () => {} } }));

let active: string | null;
let said: [string, string][];
// Pseudo-terminal 40 is pane 4; 41 belongs to no pane.
const deps: AgentReviewDeps = {
  leafForPty: (id) => (id === 40 ? "4" : null),
  activeSessionId: () => active,
  say: (sessionId, text) => void said.push([sessionId, text]),
};
const signal = (kind: string, id = 40) => onManagedAgentSignal({ id, kind }, deps);
const agent = () => useManagedAgents.getState().get(4);

beforeEach(() => {
  useManagedAgents.setState({ agents: [] });
  useManagedAgents.getState().register({ leafId: 4, tabId: 9, sessionId: "chat-a", task: "fix the build", cwd: "/w" });
  useManagedAgents.getState().setPhase(4, "working");
  active = "chat-a";
  said = [];
});

describe("managed-agent review", () => {
  test("a finished turn in the active chat is reviewed once per round, up to three rounds", () => {
    signal("finished");
    expect(said).toEqual([["chat-a", expect.stringMatching(/^The Claude Code agent you are supervising has finished its turn on:\n\n> fix the build\n\n/)]]);
    expect(agent()).toMatchObject({ phase: "reviewing", reviewedAtRound: 0, pendingReview: false });
    // The same round finishing again is not reviewed again.
    signal("finished");
    expect(said).toHaveLength(1);
    // The follow-up's work is the next round.
    for (let round = 1; round <= 3; round++) {
      signal("working");
      expect(agent()).toMatchObject({ rounds: round, phase: "working" });
      signal("finished");
    }
    expect(said).toHaveLength(3);
    expect(said[1][1]).toMatch(/one precise follow-up\.$/);
    expect(said[2][1]).toMatch(/This is the last automatic review round, so make any follow-up count\.$/);
  });

  test("in a chat not in view the review waits until that chat becomes active", () => {
    active = "chat-b";
    signal("finished");
    expect(said).toEqual([]);
    expect(agent()?.pendingReview).toBe(true);
    runPendingReview("chat-b", deps);
    expect(said).toEqual([]);
    runPendingReview("chat-a", deps);
    expect(said.map(([id]) => id)).toEqual(["chat-a"]);
    expect(agent()).toMatchObject({ pendingReview: false, phase: "reviewing" });
  });

  test("a pending review that is no longer due is dropped on activation", () => {
    active = "chat-b";
    signal("finished");
    useManagedAgents.getState().setPhase(4, "done");
    runPendingReview("chat-a", deps);
    expect(said).toEqual([]);
    expect(agent()?.pendingReview).toBe(false);
  });

  test("signals of other terminals and unknown kinds change nothing; exited forgets the agent", () => {
    const before = agent();
    signal("finished", 41);
    signal("attention");
    onManagedAgentSignal({ id: "40", kind: "finished" }, deps);
    onManagedAgentSignal(null, deps);
    expect(agent()).toBe(before);
    signal("exited");
    expect(agent()).toBeUndefined();
  });
});
