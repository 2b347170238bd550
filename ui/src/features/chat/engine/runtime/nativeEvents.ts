// The back end's turn events, mapped onto the chat's stream and the session's run state.
// Unknown event types are ignored, so a newer back end never stops an older page's turn.
import { USER_DENIED_TEXT } from "./request";
import type { TurnWriter } from "./turnWriter";

export interface ApprovalRaise {
  requestId: string;
  callId: string;
  scope: string;
  risk: "high" | "medium";
  message: string;
  toolName: string;
  input: unknown;
}
export interface UiToolRequest {
  requestId: string;
  toolName: string;
  callId: string | null;
  input: unknown;
  workspaceRoot: string | null;
}
// A type, not an interface, so that it fits the run store's open step record.
export type SubagentStepEvent = {
  callId: string;
  status: string;
  label?: string;
  tool?: string;
  detail?: string;
};
export interface SubagentEvent {
  subagentId: string;
  phase: "started" | "completed" | "failed" | "cancelled" | "progress";
  fields: Record<string, unknown>;
  // One of the child's tool calls, as it starts or with its outcome.
  step?: SubagentStepEvent;
}

// What the mapping asks of the session around it.
export interface TurnHooks {
  lastModel(model: string): void;
  step(label: string | null, detail: string | null): void;
  todos(list: unknown[]): void;
  title(title: string): void;
  subagent(event: SubagentEvent): void;
  team(state: Record<string, unknown>): void;
  compaction(notice: { dropped: number; mode: "handoff" | "condenser" }): void;
  compactionSkipped(reason: string): void;
  approval(request: ApprovalRaise): void;
  uiTool(request: UiToolRequest): void;
  usage(input: number, output: number, model: string): void;
  // Steer texts the turn has handed to the model.
  steered(texts: string[]): void;
  // The worded text of a raw error.
  word(raw: string): string;
  // The step label of a tool call.
  toolStep(toolName: string, input: unknown): { label: string; detail: string | null };
}

type Event = Record<string, unknown>;
const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const nonEmpty = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

const SUBAGENT_PHASES = new Set(["started", "completed", "failed", "cancelled"]);
const SUBAGENT_FIELDS: ReadonlyArray<[string, "string" | "number" | "boolean"]> = [
  ["childSessionId", "string"],
  ["runs", "number"],
  ["resumed", "boolean"],
  ["role", "string"],
  ["objective", "string"],
  ["summary", "string"],
  ["error", "string"],
  ["tool", "string"],
  ["iterations", "number"],
  ["totalToolCalls", "number"],
];

// The step a child's progress event names: its call id, and the call's status (the run's own
// status is not this one), label, tool and detail when given.
function stepOf(e: Record<string, unknown>): { step?: SubagentStepEvent } {
  const callId = nonEmpty(e.callId);
  if (!callId) return {};
  const step: SubagentStepEvent = { callId, status: nonEmpty(e.status) ?? "running" };
  for (const key of ["label", "tool", "detail"] as const) if (typeof e[key] === "string") step[key] = e[key];
  return { step };
}

export function subagentLabel(role: string, phase: string): string {
  const who = role ? role.charAt(0).toUpperCase() + role.slice(1) : "A subagent";
  const what = phase === "started" ? " is working" : phase === "cancelled" ? " was stopped" : phase === "failed" ? " hit an error" : " reported back";
  return who + what;
}

export interface NativeTurnState {
  turnModel: string;
  usageReported: boolean;
}

// What differs between the native agent's events and an ACP agent's: the ids of parts that
// come without one, and the default texts.
export interface EventDialect {
  textId(): string;
  reasoningId(): string;
  toolName: string;
  toolError: string;
  runError: string;
}

export const nativeDialect = (now: () => number): EventDialect => ({
  textId: () => `txt_${now()}`,
  reasoningId: () => `think_${now()}`,
  toolName: "tool",
  toolError: "Tool execution failed",
  runError: "Harness run failed.",
});

export const ACP_DIALECT: EventDialect = {
  textId: () => "acp-txt",
  reasoningId: () => "acp-rsn",
  toolName: "acp_tool",
  toolError: "ACP tool failed",
  runError: "ACP run failed.",
};

export function mapNativeEvent(raw: unknown, w: TurnWriter, hooks: TurnHooks, state: NativeTurnState, dialect: EventDialect): void {
  if (!raw || typeof raw !== "object") return;
  const e = raw as Event;
  // The id of a part: the event's, else the open one's, else a fresh one.
  const textId = () => nonEmpty(e.id) ?? w.openText ?? dialect.textId();
  const reasoningId = () => nonEmpty(e.id) ?? w.openReasoning ?? dialect.reasoningId();
  switch (e.type) {
    case "start":
      if (nonEmpty(e.model)) hooks.lastModel(e.model as string);
      return;
    case "reasoning-start":
      w.startReasoning(nonEmpty(e.id) ?? dialect.reasoningId());
      return;
    case "reasoning-delta":
      w.reasoningDelta(reasoningId(), e.delta);
      return;
    case "reasoning-end":
      w.endReasoning(e.id);
      return;
    case "text-start":
      hooks.step(null, null);
      w.startText(nonEmpty(e.id) ?? dialect.textId());
      return;
    case "text-delta":
      if (w.openText === null) hooks.step(null, null);
      w.textDelta(textId(), e.delta);
      return;
    case "text-end":
      w.endText(e.id);
      return;
    case "tool-input-start":
      w.toolInputStart(str(e.toolCallId) ?? "", nonEmpty(e.toolName) ?? dialect.toolName);
      return;
    case "tool-input-available": {
      const name = nonEmpty(e.toolName) ?? dialect.toolName;
      const input = e.input ?? {};
      const step = hooks.toolStep(name, input);
      hooks.step(step.label, step.detail);
      w.toolInputAvailable(str(e.toolCallId) ?? "", name, input);
      return;
    }
    case "tool-output-available":
      w.toolOutput(str(e.toolCallId) ?? "", e.output ?? "Done");
      return;
    case "tool-output-error":
      if (e.errorText === USER_DENIED_TEXT) w.toolDenied(str(e.toolCallId) ?? "");
      else w.toolError(str(e.toolCallId) ?? "", nonEmpty(e.errorText) ?? dialect.toolError);
      return;
    case "step":
      hooks.step(str(e.label) ?? null, str(e.detail) ?? null);
      return;
    case "todos-updated":
      if (Array.isArray(e.todos)) hooks.todos(e.todos);
      return;
    case "session-title-updated": {
      const title = str(e.title)?.trim();
      if (title) hooks.title(title);
      return;
    }
    case "subagent": {
      const id = nonEmpty(e.subagentId);
      if (!id) return;
      const phase = SUBAGENT_PHASES.has(String(e.phase)) ? (e.phase as SubagentEvent["phase"]) : "progress";
      if (phase === "started") hooks.step(subagentLabel(str(e.role) || id, "started"), str(e.objective) ?? null);
      const fields: Record<string, unknown> = {};
      for (const [key, type] of SUBAGENT_FIELDS) if (typeof e[key] === type) fields[key] = e[key];
      hooks.subagent({ subagentId: id, phase, fields, ...(phase === "progress" ? stepOf(e) : {}) });
      return;
    }
    case "team":
      if (e.teamState && typeof e.teamState === "object") hooks.team(e.teamState as Record<string, unknown>);
      return;
    case "compaction":
      hooks.compaction({ dropped: num(e.prunedToolResults), mode: e.summarized ? "handoff" : "condenser" });
      return;
    case "compaction-skipped":
      hooks.compactionSkipped(str(e.reason) ?? "");
      return;
    case "tool-approval-request": {
      const requestId = nonEmpty(e.requestId);
      if (!requestId) return;
      const tool = nonEmpty(e.toolName) ?? "tool";
      const target = nonEmpty(e.target);
      hooks.approval({
        requestId,
        callId: nonEmpty(e.callId) ?? requestId,
        scope: target ? `${tool}:${target}` : tool,
        risk: tool === "run_command" ? "high" : "medium",
        message: target ? `Allow ${tool} on ${target}?` : `Allow ${tool}?`,
        toolName: tool,
        input: e.input ?? {},
      });
      return;
    }
    case "ui-tool-request": {
      const requestId = nonEmpty(e.requestId);
      if (!requestId) return;
      hooks.uiTool({
        requestId,
        toolName: str(e.toolName) ?? "",
        callId: nonEmpty(e.callId) ?? null,
        input: e.input,
        workspaceRoot: nonEmpty(e.workspaceRoot) ?? null,
      });
      return;
    }
    case "steer-applied": {
      if (!Array.isArray(e.texts)) return;
      const texts = e.texts.filter((t): t is string => typeof t === "string");
      w.steered(texts);
      hooks.steered(texts);
      return;
    }
    case "finish": {
      w.closeBoth();
      const usage = e.usage as Record<string, unknown> | undefined;
      if (usage && typeof usage === "object" && !state.usageReported && !w.finished) {
        state.usageReported = true;
        hooks.usage(num(usage.inputTokens ?? usage.input), num(usage.outputTokens ?? usage.output), nonEmpty(e.model) ?? state.turnModel);
      }
      hooks.step(null, null);
      w.finish(e.finishReason === "max_steps" ? "length" : "stop");
      return;
    }
    case "session.cancelled":
      hooks.step(null, null);
      w.finish("cancelled");
      return;
    case "error":
      hooks.step(null, null);
      w.fail(hooks.word(nonEmpty(e.errorText) ?? dialect.runError));
      return;
    default:
      return;
  }
}
