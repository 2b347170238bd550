// Turning the chats' agent states into notification events: a turn that ends after working or
// waiting is finished, one that turns to error failed; a chat seen for the first time says
// nothing.
export type AgentPhase = "busy" | "waiting" | "error" | "idle";

export function phaseOf(status: string | undefined): AgentPhase {
  if (status === "thinking" || status === "streaming" || status === "retry") return "busy";
  if (status === "awaiting-approval" || status === "awaiting-question") return "waiting";
  return status === "error" ? "error" : "idle";
}

export function phaseEvents(
  before: ReadonlyMap<string, AgentPhase>,
  now: ReadonlyMap<string, AgentPhase>,
): Array<{ sessionId: string; kind: "finished" | "error" }> {
  const out: Array<{ sessionId: string; kind: "finished" | "error" }> = [];
  for (const [sessionId, phase] of now) {
    const was = before.get(sessionId);
    if (was === undefined) continue;
    if (phase === "idle" && (was === "busy" || was === "waiting")) out.push({ sessionId, kind: "finished" });
    else if (phase === "error" && was !== "error") out.push({ sessionId, kind: "error" });
  }
  return out;
}

// Keys present now and not before, and keys gone since.
export function keyChanges(before: ReadonlySet<string>, now: ReadonlySet<string>): { added: string[]; gone: string[] } {
  return { added: [...now].filter((k) => !before.has(k)), gone: [...before].filter((k) => !now.has(k)) };
}
