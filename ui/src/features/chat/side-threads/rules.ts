// Side threads of a chat and the read-only transcripts of its sub-agent runs: which threads
// belong to a parent, what the sub-agent button says, and the messages a run turns into.
import type { SubagentRecord } from "../engine/store/run";
import { NO_PARENT, isSideThread, type PageMessage, type SessionRecord } from "../engine/store/types";

export const SUBAGENT_SESSION_PREFIX = "side_sub_";
export const SIDE_THREAD_TITLE = "Side Thread";

export const parentKeyOf = (sessionId: string | null | undefined) => sessionId || NO_PARENT;
export const subagentSessionId = (subagentId: string) => SUBAGENT_SESSION_PREFIX + subagentId;

// The parent's side threads, most recently updated first.
export function sideThreadsOf(sessions: readonly SessionRecord[], parentKey: string): SessionRecord[] {
  return sessions.filter((s) => isSideThread(s) && (s.parentSessionId || NO_PARENT) === parentKey).sort((a, b) => b.updatedAt - a.updatedAt);
}

const capitalised = (text: string) => (text ? text[0].toUpperCase() + text.slice(1) : text);
export const subagentTitle = (run: Pick<SubagentRecord, "role" | "subagentId">) => `${capitalised(run.role) || "Sub-agent"}: ${run.subagentId}`;

export type RunBadge = "Running" | "Failed" | "Done";
export const runBadge = (run: Pick<SubagentRecord, "status">): RunBadge => (run.status === "running" ? "Running" : run.status === "failed" ? "Failed" : "Done");

// "2 running, 1 failed"; empty when nothing runs or failed (the button is then hidden).
export function subagentCountText(runs: readonly Pick<SubagentRecord, "status">[]): string {
  const running = runs.filter((r) => r.status === "running").length;
  const failed = runs.filter((r) => r.status === "failed").length;
  return [running ? `${running} running` : "", failed ? `${failed} failed` : ""].filter(Boolean).join(", ");
}

const textMessage = (id: string, role: "user" | "assistant", text: string, at: number): PageMessage =>
  ({ id, role, parts: [{ type: "text", text }], createdAt: at }) as PageMessage;

const STEP_MARKS: Readonly<Record<string, string>> = { completed: "✓", failed: "✗" };
const field = (step: Record<string, unknown>, key: string) => (typeof step[key] === "string" ? (step[key] as string) : "");

// The run's steps and outcome as one Markdown body, for runs that kept no child history.
export function subagentReport(run: SubagentRecord): string {
  const steps = run.steps ?? [];
  const lines = [`### Steps Executed (${steps.length})`];
  for (const step of steps) {
    const label = field(step, "label") || field(step, "tool") || "Step";
    lines.push(`- **${STEP_MARKS[step.status] ?? "•"} ${label}**`);
    const detail = field(step, "detail");
    if (detail) lines.push(...detail.split("\n").map((l) => `  ${l}`));
  }
  let outcome: string;
  if (run.summary) outcome = `### Outcome\n${run.summary}`;
  else if (run.error)
    outcome = `### Execution Error\n${run.error
      .split("\n")
      .map((l) => `> ${l}`)
      .join("\n")}`;
  else if (run.status === "running") outcome = "*Sub-agent is actively running...*";
  else outcome = "### Outcome";
  return `${lines.join("\n")}\n\n${outcome}`;
}

export function subagentMessages(run: SubagentRecord, at: number): PageMessage[] {
  const id = run.subagentId;
  const out = [textMessage(`prompt_${id}`, "user", run.objective || "Run delegated sub-agent task", run.startedAt || at)];
  const history = run.childHistory ?? [];
  history.forEach((entry, i) => {
    // The child's own first message is the task the prompt above already shows.
    if (i === 0 && entry.role === "user" && entry.content === run.objective) return;
    out.push(textMessage(`child_msg_${id}_${i}`, entry.role === "user" ? "user" : "assistant", entry.content, run.startedAt || at));
  });
  // A failed run's history ends before its failure: the report with the error follows it.
  if (!history.length || run.status === "failed") out.push(textMessage(`result_${id}`, "assistant", subagentReport(run), run.endedAt || at));
  return out;
}

export function subagentSessionRecord(run: SubagentRecord, parent: SessionRecord | undefined, parentId: string | null, at: number): SessionRecord {
  return {
    id: subagentSessionId(run.subagentId),
    title: subagentTitle(run),
    createdAt: run.startedAt || at,
    updatedAt: run.endedAt || at,
    spaceId: parent?.spaceId || "default",
    isSideThread: true,
    parentSessionId: parentId || NO_PARENT,
    readOnly: true,
  };
}
