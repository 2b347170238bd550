// The managed-agent registry: when a finished round is due for review, and the records'
// defaults, order and lookups.
import { beforeEach, describe, expect, test } from "vitest";

import { shouldReview, useManagedAgents, type ManagedAgent } from "./managedAgents";

beforeEach(() => {
  useManagedAgents.setState({ agents: [] });
  useManagedAgents.getState().register({ leafId: 4, tabId: 9, sessionId: "chat-a", task: "fix the build", cwd: "/w" });
});

describe("the registry", () => {
  const base: ManagedAgent = {
    leafId: 1,
    tabId: 1,
    sessionId: "s",
    task: "t",
    cwd: "/",
    rounds: 0,
    maxRounds: 3,
    phase: "working",
    reviewedAtRound: -1,
    pendingReview: false,
  };
  test.each([
    ["a fresh agent", {}, true],
    ["a reviewed round", { reviewedAtRound: 0 }, false],
    ["the next round", { rounds: 1, reviewedAtRound: 0 }, true],
    ["out of rounds", { rounds: 3, reviewedAtRound: 2 }, false],
    ["done", { phase: "done" }, false],
  ] as const)("%s: review due %s", (_name, change, due) => expect(shouldReview({ ...base, ...change })).toBe(due));

  test("registering starts from the defaults; chats find their first agent; one record per pane", () => {
    const agents = useManagedAgents.getState();
    agents.register({ leafId: 5, tabId: 10, sessionId: "chat-a", task: "second", cwd: "/w" });
    expect(agents.bySession("chat-a")?.leafId).toBe(4);
    agents.register({ leafId: 4, tabId: 11, sessionId: "chat-c", task: "again", cwd: "/x", maxRounds: 5 });
    expect(useManagedAgents.getState().agents.map((a) => [a.leafId, a.sessionId, a.phase, a.rounds, a.maxRounds, a.reviewedAtRound])).toEqual([
      [5, "chat-a", "spawning", 0, 3, -1],
      [4, "chat-c", "spawning", 0, 5, -1],
    ]);
    expect(agents.bySession("chat-a")?.leafId).toBe(5);
  });
});
