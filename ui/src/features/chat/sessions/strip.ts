// What the title bar's session strip shows: the open chats in their order (threads of pinned
// bots have their chip instead), the pinned bots, and the status dot of each session with
// the memory of which finished turns the user has already looked at.
import type { SessionRecord } from "../engine/store/types";
import { ETERNAL_SESSION_ID } from "../engine/store/types";

export interface PinnableBot {
  id: string;
  name: string;
  enabled: boolean;
  pinnedTab: boolean;
}

export const pinnedBots = <B extends PinnableBot>(bots: readonly B[]) => bots.filter((b) => b.enabled && b.pinnedTab);

export function stripSessions(openIds: readonly string[], sessions: readonly SessionRecord[], bots: readonly PinnableBot[]): SessionRecord[] {
  const pinned = new Set(pinnedBots(bots).map((b) => b.id));
  const byId = new Map(sessions.map((s) => [s.id, s]));
  return openIds.map((id) => byId.get(id)).filter((s): s is SessionRecord => !!s && s.id !== ETERNAL_SESSION_ID && !(s.botId && pinned.has(s.botId)));
}

export interface DotInput {
  status?: string;
  error?: string | null;
  approvalsPending?: number;
  lastCompletedAt?: number;
  questionPending: boolean;
  permissionPending: boolean;
  ledgerRuns: number;
  title: string;
  global: boolean;
}

export type StatusDot = { state: "running"; title: "Running" } | { state: "settled"; key: string; title: string };

export function statusDot(d: DotInput): StatusDot | null {
  // While a turn waits to retry, its text says so; the turn is still running.
  if (d.status === "error" || (d.error && d.status !== "retry")) return { state: "settled", key: `error:${d.error ?? ""}`, title: "Stopped — error" };
  const approvals = d.approvalsPending ?? 0;
  if (d.status === "awaiting-question" || d.questionPending || d.status === "awaiting-approval" || approvals > 0 || d.permissionPending)
    return { state: "settled", key: `waiting:${approvals}:${d.questionPending ? 1 : 0}`, title: "Stopped — waiting for input" };
  if (d.status === "thinking" || d.status === "streaming" || d.status === "retry") return { state: "running", title: "Running" };
  const titled = !d.global && d.title.trim() !== "" && d.title.trim() !== "New chat";
  if (d.lastCompletedAt || d.ledgerRuns > 0 || titled) return { state: "settled", key: `completed:${d.lastCompletedAt ?? "history"}`, title: "Turn finished" };
  return null;
}

// A running dot always shows. Waiting for the user always shows too: looking at the chat
// does not answer it. A finished turn is hidden while its chat is active and, once seen
// there, until its key changes.
export class SeenDots {
  private seen = new Map<string, string>();

  shown(sessionId: string, dot: StatusDot | null, active: boolean): boolean {
    if (!dot) return false;
    if (dot.state === "running") return true;
    if (dot.title === "Stopped — waiting for input") return true;
    if (active) {
      this.seen.set(sessionId, dot.key);
      return false;
    }
    return this.seen.get(sessionId) !== dot.key;
  }
}
