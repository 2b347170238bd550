// When the running turn of each session started in this window: the live timer counts from
// here, not from when the chat's view mounted (a view opened mid-turn, or a column that has
// been open for minutes, must not add its own age to the turn).
import { now } from "../../../platform/clock";

const starts = new Map<string, number>();

// The start of the session's turn while `running`, first seen now; null once it stops.
export function turnStartedAt(sessionId: string, running: boolean): number | null {
  if (!running) {
    starts.delete(sessionId);
    return null;
  }
  let at = starts.get(sessionId);
  if (at === undefined) starts.set(sessionId, (at = now()));
  return at;
}
