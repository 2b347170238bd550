// The chat's supervision of the coding agents it started in terminal panes: when an agent's
// hooks report a finished turn, the chat that started it is asked to review the work (now
// when it is the active chat, else once the user opens it); an agent whose program exited is
// forgotten.
import { isDesktopHost, listen } from "../../platform/host";
import { shouldReview, useManagedAgents } from "../../workspace/agents/managedAgents";
import { sayIntoChat, useChatStore } from "../chat";
import { reviewPrompt } from "./texts";

export interface AgentReviewDeps {
  // The terminal pane a pseudo-terminal belongs to.
  leafForPty(ptyId: number): string | null;
  activeSessionId(): string | null;
  say(sessionId: string, text: string): unknown;
}

const agents = () => useManagedAgents.getState();

export function reviewAgent(leafId: number, deps: AgentReviewDeps): void {
  const agent = agents().get(leafId);
  if (!agent) return;
  agents().markReviewed(leafId);
  agents().setPhase(leafId, "reviewing");
  void deps.say(agent.sessionId, reviewPrompt(agent.task, agent.rounds, agent.maxRounds));
}

export function onManagedAgentSignal(payload: { id?: unknown; kind?: unknown } | null | undefined, deps: AgentReviewDeps): void {
  if (typeof payload?.id !== "number") return;
  const leaf = deps.leafForPty(payload.id);
  const agent = leaf === null ? undefined : agents().get(Number(leaf));
  if (!agent) return;
  if (payload.kind === "exited") return agents().remove(agent.leafId);
  // Work after a review is the next round (the follow-up the review asked for).
  if (payload.kind === "working" && agent.phase === "reviewing") return agents().bumpRound(agent.leafId);
  if (payload.kind !== "finished" || !shouldReview(agent)) return;
  if (deps.activeSessionId() === agent.sessionId) reviewAgent(agent.leafId, deps);
  else agents().setPendingReview(agent.leafId, true);
}

// A chat that becomes active runs its agent's pending review, or drops one that is stale.
export function runPendingReview(sessionId: string | null, deps: AgentReviewDeps): void {
  const agent = sessionId ? agents().bySession(sessionId) : undefined;
  if (!agent?.pendingReview) return;
  if (shouldReview(agent)) reviewAgent(agent.leafId, deps);
  else agents().setPendingReview(agent.leafId, false);
}

// The frame hands in the terminals' pane lookup; the chat is this page's.
export function installManagedAgentReview(
  leafForPty: AgentReviewDeps["leafForPty"],
  deps: AgentReviewDeps = { leafForPty, activeSessionId: () => useChatStore.getState().activeSessionId, say: sayIntoChat },
): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  if (isDesktopHost())
    listen<{ id?: unknown; kind?: unknown }>("torvanel:agent-signal", ({ payload }) => onManagedAgentSignal(payload, deps))
      .then((stop) => (stopped ? stop() : (unlisten = stop)))
      .catch(() => {});
  const stopChat = useChatStore.subscribe((s, prev) => {
    if (s.activeSessionId !== prev.activeSessionId) runPendingReview(s.activeSessionId, deps);
  });
  return () => {
    stopped = true;
    unlisten?.();
    stopChat();
  };
}
