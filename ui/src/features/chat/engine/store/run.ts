// What each chat's agent is doing now and what it did: the run state, the prompts queued while
// a turn runs (sent one per finished turn), steer notices, sub-agent records with their child
// sessions, the team board, the usage ledger with costs, and the last stream activity.
import type { StateCreator } from "zustand";

import { now } from "../../../../platform/clock";
import { native } from "../../../../platform/native/native";
import { providerPrice } from "../models/catalogue";
import type { ChatStore } from "./index";
import { providerForModelId } from "./models";
import { errorText } from "../../../../platform/strings";

export type RunStatus = "idle" | "thinking" | "streaming" | "retry" | "error" | "awaiting-approval" | "awaiting-question";
const RUNNING: ReadonlySet<string> = new Set(["thinking", "streaming", "retry"]);

export interface RunTokens {
  inputTokens: number;
  outputTokens: number;
  cachedInputTokens: number;
  reasoningTokens: number;
  cacheWriteTokens: number;
}

export interface PendingApprovalView {
  id: string;
  tool: string;
  target: string | null;
  risk: string;
  reason: string | null;
}

export interface AgentMeta {
  status: RunStatus;
  step: string | null;
  stepDetail: string | null;
  approvalsPending: number;
  pendingApproval: PendingApprovalView | null;
  error: string | null;
  errorKind: "platform-limit" | null;
  tokens: RunTokens;
  lastInputTokens: number;
  lastCachedTokens: number;
  lastModelId: string | null;
  hitStepCap: boolean;
  stalled: boolean;
  compactionNotice: Record<string, unknown> | null;
  compactionSkippedNotice: Record<string, unknown> | null;
  agentId: string | null;
  agentName: string | null;
  lastCompletedAt?: number;
  // The last message of the turn the user stopped (its reply keeps what arrived).
  stoppedMessageId?: string | null;
}

export const defaultAgentMeta = (): AgentMeta => ({
  status: "idle",
  step: null,
  stepDetail: null,
  approvalsPending: 0,
  pendingApproval: null,
  error: null,
  errorKind: null,
  tokens: { inputTokens: 0, outputTokens: 0, cachedInputTokens: 0, reasoningTokens: 0, cacheWriteTokens: 0 },
  lastInputTokens: 0,
  lastCachedTokens: 0,
  lastModelId: null,
  hitStepCap: false,
  stalled: false,
  compactionNotice: null,
  compactionSkippedNotice: null,
  agentId: null,
  agentName: null,
});

export interface QueuedPrompt {
  id: string;
  text: string;
  createdAt: number;
  files?: unknown[];
  // Set on a steer the turn ended without reading, so the tray can say why it is queued.
  returnedSteer?: boolean;
}
export interface SteerNotice {
  id: string;
  prompt: string;
  timestamp: number;
}

export type SubagentStatus = "running" | "completed" | "failed";
export type ChildStatus = "idle" | "running" | "completed" | "error" | "cancelled";
const CHILD_STATUSES: ReadonlySet<string> = new Set(["idle", "running", "completed", "error", "cancelled"]);

export interface SubagentStep {
  callId: string;
  status: string;
  startedAt: number;
  endedAt?: number;
  [extra: string]: unknown;
}
export interface ChildHistoryEntry {
  role: string;
  content: string;
}
export interface SubagentRecord {
  subagentId: string;
  role: string;
  objective: string;
  status: SubagentStatus;
  startedAt: number;
  endedAt?: number;
  summary?: string;
  error?: string;
  steps?: SubagentStep[];
  childSessionId?: string;
  runs?: number;
  maxRuns?: number;
  childStatus?: ChildStatus;
  childHistory?: ChildHistoryEntry[];
  childError?: string;
  childFollowUpPending?: boolean;
  lastTool?: string;
  iterations?: number;
  totalToolCalls?: number;
}
export type SubagentUpdate = Partial<Omit<SubagentRecord, "steps">> & {
  subagentId?: string;
  step?: Partial<SubagentStep> & { callId: string };
  resumed?: boolean;
};

export interface LedgerRun {
  model: string;
  provider: string;
  inputTokens: number;
  outputTokens: number;
  reasoningTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  costUsd: number;
  ts: number;
}
export type RunUsage = Partial<Omit<LedgerRun, "provider" | "costUsd" | "ts">> & { model: string };

export const RUN_STALL_MS = 150000;
export const CHILD_HISTORY_MAX_MESSAGES = 100;
export const CHILD_HISTORY_MAX_CHARS = 8000;
export const STEER_NOTICES_KEPT = 10;
export const SUBAGENTS_KEPT = 24;
export const SUBAGENT_STEPS_KEPT = 40;
export const LEDGER_RUNS_KEPT = 500;

// ---- ledger helpers ----

// One price per provider: a small model is priced like its provider's flagship.
export function runCost(provider: string, inputTokens: number, outputTokens: number): number {
  const price = providerPrice(provider);
  const raw = (Math.max(0, inputTokens) * price.input + Math.max(0, outputTokens) * price.output) / 1_000_000;
  return Math.round(raw * 10_000) / 10_000;
}

export function ledgerTotals(ledger: readonly LedgerRun[]): { costUsd: number; inputTokens: number; outputTokens: number } {
  return ledger.reduce(
    (t, r) => ({ costUsd: t.costUsd + r.costUsd, inputTokens: t.inputTokens + r.inputTokens, outputTokens: t.outputTokens + r.outputTokens }),
    { costUsd: 0, inputTokens: 0, outputTokens: 0 },
  );
}

export const formatMoney = (usd: number) => `$${usd.toFixed(2)}`;

export function formatTokens(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n < 1_000_000) return n < 10_000 ? `${(n / 1000).toFixed(1)}k` : `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(2)}M`;
}

function historyContent(content: unknown): string {
  let text: string;
  if (content === null || content === undefined) text = "";
  else if (typeof content === "string") text = content;
  else {
    try {
      text = JSON.stringify(content) ?? "[unserializable content]";
    } catch {
      text = "[unserializable content]";
    }
  }
  return text.slice(0, CHILD_HISTORY_MAX_CHARS);
}

export function boundChildHistory(history: unknown): ChildHistoryEntry[] {
  if (!Array.isArray(history)) return [];
  return history
    .slice(-CHILD_HISTORY_MAX_MESSAGES)
    .map((e) => ({ role: String((e as { role?: unknown })?.role ?? "assistant"), content: historyContent((e as { content?: unknown })?.content) }));
}

// ---- outside parts the slice calls ----

// The composer's direct submit (false: not sent).
export type PromptDispatcher = (sessionId: string, text: string, files?: unknown[]) => Promise<boolean> | boolean;

export interface ChildSessionRecord {
  id: string;
  runs?: number;
  maxRuns?: number;
  status?: string;
  summary?: string;
  history?: unknown;
  error?: string;
}
export type ChildAnswer =
  { ok: true; child?: ChildSessionRecord; status?: string; summary?: string } | { ok: false; error?: string; child?: ChildSessionRecord };
// The turn runtime's child-session operations.
export interface ChildSessionApi {
  load(childSessionId: string): Promise<ChildAnswer | null>;
  followUp(childSessionId: string, message: string): Promise<ChildAnswer | null>;
  cancel(childSessionId: string): Promise<ChildAnswer | null>;
}

export interface ChildResult {
  status: "ok" | "failed" | "no-session";
  code?: string;
  message?: string;
  childStatus?: ChildStatus;
  runs?: number;
  maxRuns?: number;
}

export interface RunSlice {
  sessionAgentMeta: Record<string, AgentMeta>;
  agentMeta: AgentMeta;
  queuedPrompts: Record<string, QueuedPrompt[]>;
  steerNotices: Record<string, SteerNotice[]>;
  sessionSubagents: Record<string, SubagentRecord[]>;
  teamStates: Record<string, unknown>;
  ledgers: Record<string, LedgerRun[]>;

  patchAgentMeta(patch: Partial<AgentMeta>, sessionId?: string | null, options?: { skipQueueDrain?: boolean }): void;
  resetAgentMeta(sessionId?: string | null): void;
  getAgentMeta(): AgentMeta;
  setPromptDispatcher(dispatch: PromptDispatcher | null): void;
  enqueuePrompt(sessionId: string, prompt: QueuedPrompt): void;
  dequeuePrompt(sessionId: string, id?: string): QueuedPrompt | null;
  removeQueuedPrompt(sessionId: string, id: string): void;
  requeuePromptFront(sessionId: string, prompt: QueuedPrompt): void;
  editQueuedPrompt(sessionId: string, id: string, text: string): void;
  reorderQueuedPrompts(sessionId: string, from: number, to: number): void;
  clearQueuedPrompts(sessionId: string): void;
  addSteerNotice(sessionId: string, notice: SteerNotice): void;
  removeSteerNotice(sessionId: string, id: string): void;
  clearSteerNotices(sessionId: string): void;
  // The texts the running turn has now read: their notices go.
  steerApplied(sessionId: string, texts: readonly string[]): void;
  // At a turn's end: every steer it did not read becomes the first queued prompt, in order.
  returnUnappliedSteers(sessionId: string): number;
  upsertSubagent(update: SubagentUpdate, sessionId?: string | null): void;
  interruptRunningSubagents(sessionId?: string | null): void;
  setChildSessionApi(api: ChildSessionApi | null): void;
  loadChildSession(subagentId: string, sessionId?: string | null): Promise<ChildResult>;
  sendChildFollowUp(subagentId: string, message: string, sessionId?: string | null): Promise<ChildResult>;
  cancelChildSession(subagentId: string, sessionId?: string | null): Promise<ChildResult>;
  setTeamState(sessionId: string, state: unknown): void;
  recordRunUsage(sessionId: string, usage: RunUsage): Promise<void>;
  noteRunActivity(sessionId: string): void;
  lastRunActivityAt(sessionId: string): number | undefined;
  forgetRunActivity(sessionId: string): void;
}

function mergeStep(steps: readonly SubagentStep[], step: Partial<SubagentStep> & { callId: string }): SubagentStep[] {
  const at = now();
  const earlier = steps.find((s) => s.callId === step.callId);
  const status = String(step.status ?? earlier?.status ?? "running");
  const merged: SubagentStep = { ...earlier, ...step, callId: step.callId, status, startedAt: earlier?.startedAt ?? at };
  if (status !== "running") merged.endedAt = at;
  const rest = steps.filter((s) => s.callId !== step.callId);
  return [...rest, merged].slice(-SUBAGENT_STEPS_KEPT);
}

function withoutKeys<T extends object>(value: T, keys: readonly string[]): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) if (!keys.includes(k)) out[k] = v;
  return out as Partial<T>;
}

// The fields a child session's record gives its sub-agent record.
function childFields(child: ChildSessionRecord): Partial<SubagentRecord> {
  const out: Partial<SubagentRecord> = { childSessionId: child.id };
  if (typeof child.runs === "number") out.runs = child.runs;
  if (typeof child.maxRuns === "number") out.maxRuns = child.maxRuns;
  if (child.status && CHILD_STATUSES.has(child.status)) out.childStatus = child.status as ChildStatus;
  if (typeof child.summary === "string") out.summary = child.summary;
  if (child.history !== undefined) out.childHistory = boundChildHistory(child.history);
  out.childError = child.status === "error" ? child.error?.trim() || "The sub-agent run failed." : undefined;
  return out;
}

export function createRunSlice(): StateCreator<ChatStore, [], [], RunSlice> {
  return (set, get) => {
    let dispatch: PromptDispatcher | null = null;
    let childApi: ChildSessionApi | null = null;
    const inFlight = new Set<string>();
    const missed = new Set<string>();
    const activity = new Map<string, number>();
    const ledgerLoads = new Map<string, Promise<LedgerRun[]>>();

    const sessionOf = (given?: string | null) => given ?? get().activeSessionId;
    const queueOf = (s: string) => get().queuedPrompts[s] ?? [];
    const setQueue = (s: string, list: QueuedPrompt[]) => set({ queuedPrompts: { ...get().queuedPrompts, [s]: list } });
    const recordsOf = (s: string) => get().sessionSubagents[s] ?? [];
    const setRecords = (s: string, list: SubagentRecord[]) => set({ sessionSubagents: { ...get().sessionSubagents, [s]: list } });
    const patchRecord = (s: string, id: string, patch: Partial<SubagentRecord>) =>
      setRecords(
        s,
        recordsOf(s).map((r) => (r.subagentId === id ? { ...r, ...patch } : r)),
      );

    const drainQueue = (s: string) => {
      const meta = get().sessionAgentMeta[s];
      const chat = get().getChat(s);
      if (!dispatch || meta?.status !== "idle" || chat?.status === "submitted" || chat?.status === "streaming") return;
      if (queueOf(s).length === 0) return;
      if (inFlight.has(s)) {
        missed.add(s);
        return;
      }
      const prompt = get().dequeuePrompt(s)!;
      inFlight.add(s);
      const putBack = () => get().requeuePromptFront(s, prompt);
      // The composer's dispatch answers once its whole turn is over, so that turn's own idle
      // patch finds the session still in flight: the missed drain is made up when the dispatch
      // answers. A prompt put back waits for a later turn's end, or the queue would spin on a
      // dispatch that keeps failing.
      let sentOne = false;
      void Promise.resolve()
        .then(() => dispatch!(s, prompt.text, prompt.files))
        .then(
          (sent) => {
            if (sent === false) putBack();
            else sentOne = true;
          },
          (error) => {
            console.error("Auto-dispatch queued prompt failed:", error);
            putBack();
          },
        )
        .finally(() => {
          inFlight.delete(s);
          const replay = missed.delete(s);
          if (sentOne && replay) drainQueue(s);
        });
    };

    // Either answers a failure or the record to act on.
    const childTarget = (subagentId: string, sessionId?: string | null): ChildResult | { s: string; record: SubagentRecord } => {
      const s = sessionOf(sessionId);
      if (!s) return { status: "failed", code: "NO_SESSION", message: "No active chat session." };
      const record = recordsOf(s).find((r) => r.subagentId === subagentId);
      if (!record) return { status: "failed", code: "NOT_FOUND", message: `No sub-agent run "${subagentId}" in this chat.` };
      if (!record.childSessionId) return { status: "failed", code: "NO_CHILD", message: "This sub-agent run has no resumable child session." };
      return { s, record };
    };
    const failed = (code: string, message: string): ChildResult => ({ status: "failed", code, message });

    return {
      sessionAgentMeta: {},
      agentMeta: defaultAgentMeta(),
      queuedPrompts: {},
      steerNotices: {},
      sessionSubagents: {},
      teamStates: {},
      ledgers: {},

      patchAgentMeta(patch, sessionId, options) {
        const s = sessionOf(sessionId);
        if (!s) return;
        const old = get().sessionAgentMeta[s] ?? defaultAgentMeta();
        const next: AgentMeta = { ...old, ...patch };
        const drain = !options?.skipQueueDrain;
        if (patch.status === "idle" && RUNNING.has(old.status) && drain) next.lastCompletedAt = now();
        const update: Partial<ChatStore> = { sessionAgentMeta: { ...get().sessionAgentMeta, [s]: next } };
        if (!sessionId || s === get().activeSessionId) update.agentMeta = next;
        set(update);
        if (patch.status !== "idle") return;
        if (old.status !== "idle") get().scheduleSessionTouch(s);
        if (drain) drainQueue(s);
      },
      resetAgentMeta(sessionId) {
        const s = sessionOf(sessionId);
        if (!s) {
          set({ agentMeta: defaultAgentMeta() });
          return;
        }
        const fresh = defaultAgentMeta();
        set({
          sessionAgentMeta: { ...get().sessionAgentMeta, [s]: fresh },
          ...(s === get().activeSessionId ? { agentMeta: fresh } : {}),
        });
      },
      getAgentMeta() {
        const s = get().activeSessionId;
        return (s && get().sessionAgentMeta[s]) || get().agentMeta;
      },
      setPromptDispatcher(fn) {
        dispatch = fn;
      },

      enqueuePrompt(s, prompt) {
        setQueue(s, [...queueOf(s), prompt]);
      },
      dequeuePrompt(s, id) {
        const list = queueOf(s);
        const taken = id === undefined ? list[0] : list.find((p) => p.id === id);
        if (!taken) return null;
        setQueue(
          s,
          list.filter((p) => p !== taken),
        );
        return taken;
      },
      removeQueuedPrompt(s, id) {
        setQueue(
          s,
          queueOf(s).filter((p) => p.id !== id),
        );
      },
      requeuePromptFront(s, prompt) {
        setQueue(s, [prompt, ...queueOf(s).filter((p) => p.id !== prompt.id)]);
      },
      editQueuedPrompt(s, id, text) {
        setQueue(
          s,
          queueOf(s).map((p) => (p.id === id ? { ...p, text } : p)),
        );
      },
      reorderQueuedPrompts(s, from, to) {
        const list = [...queueOf(s)];
        if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return;
        const [moved] = list.splice(from, 1);
        list.splice(to, 0, moved);
        setQueue(s, list);
      },
      clearQueuedPrompts(s) {
        setQueue(s, []);
      },

      addSteerNotice(s, notice) {
        const list = [...(get().steerNotices[s] ?? []), notice].slice(-STEER_NOTICES_KEPT);
        set({ steerNotices: { ...get().steerNotices, [s]: list } });
      },
      removeSteerNotice(s, id) {
        const list = (get().steerNotices[s] ?? []).filter((n) => n.id !== id);
        const next = { ...get().steerNotices };
        if (list.length) next[s] = list;
        else delete next[s];
        set({ steerNotices: next });
      },
      clearSteerNotices(s) {
        const next = { ...get().steerNotices };
        delete next[s];
        set({ steerNotices: next });
      },

      steerApplied(s, texts) {
        let list = get().steerNotices[s] ?? [];
        for (const text of texts) {
          const at = list.findIndex((n) => n.prompt.trim() === text.trim());
          if (at >= 0) list = [...list.slice(0, at), ...list.slice(at + 1)];
        }
        const next = { ...get().steerNotices };
        if (list.length) next[s] = list;
        else delete next[s];
        set({ steerNotices: next });
      },
      returnUnappliedSteers(s) {
        const left = get().steerNotices[s] ?? [];
        if (!left.length) return 0;
        get().clearSteerNotices(s);
        const at = now();
        const back: QueuedPrompt[] = left.map((n, i) => ({ id: `q-${at}-${i}-${n.id}`, text: n.prompt, createdAt: at, returnedSteer: true }));
        setQueue(s, [...back, ...queueOf(s)]);
        return back.length;
      },

      upsertSubagent(update, sessionId) {
        const s = sessionOf(sessionId);
        if (!s || !update.subagentId) return;
        const id = update.subagentId;
        const records = recordsOf(s);
        const existing = records.find((r) => r.subagentId === id);
        const { step, resumed, ...fields } = update;
        if (step && !existing) return;
        let record: SubagentRecord;
        if (existing) {
          const isResumed = resumed === true && typeof fields.runs === "number" && fields.runs > (existing.runs ?? 0);
          const late = existing.status !== "running" && !isResumed && (fields.status === "running" || fields.status === existing.status);
          if (late) {
            record = { ...existing, ...withoutKeys(fields, ["status", "summary", "error", "startedAt", "endedAt", "childStatus"]) };
          } else {
            record = { ...existing, ...fields } as SubagentRecord;
            if (isResumed) {
              record = { ...record, summary: undefined, error: undefined, endedAt: undefined, childError: undefined, steps: [], startedAt: now() };
              if (fields.summary !== undefined) record.summary = fields.summary;
            }
            if (fields.status === "completed") record.error = undefined;
          }
          if (step) record.steps = mergeStep(record.steps ?? [], step);
        } else {
          record = { role: "agent", objective: "", status: "running", startedAt: now(), ...fields, subagentId: id } as SubagentRecord;
        }
        // A run's end is when the event saying so arrives, unless it brings its own time; the
        // transcript made from the run is dated by it.
        if (record.status !== "running" && (!existing || existing.status === "running") && record.endedAt === undefined) record.endedAt = now();
        let list = existing ? records.map((r) => (r.subagentId === id ? record : r)) : [...records, record];
        if (list.length > SUBAGENTS_KEPT) {
          const running = list.filter((r) => r.status === "running").length;
          const keepOthers = new Set(
            list
              .filter((r) => r.status !== "running")
              .slice(-Math.max(0, SUBAGENTS_KEPT - running))
              .map((r) => r.subagentId),
          );
          list = list.filter((r) => r.status === "running" || keepOthers.has(r.subagentId));
        }
        setRecords(s, list);
      },
      interruptRunningSubagents(sessionId) {
        const s = sessionOf(sessionId);
        if (!s) return;
        setRecords(
          s,
          recordsOf(s).map((r) =>
            r.status === "running"
              ? { ...r, status: "failed", error: r.error?.trim() ? r.error : "Interrupted before the next turn started.", endedAt: r.endedAt ?? now() }
              : r,
          ),
        );
      },

      setChildSessionApi(api) {
        childApi = api;
      },
      async loadChildSession(subagentId, sessionId) {
        const target = childTarget(subagentId, sessionId);
        if ("status" in target) return target;
        const { s, record } = target;
        if (record.childHistory?.length) return { status: "ok", childStatus: record.childStatus, runs: record.runs, maxRuns: record.maxRuns };
        let answer: ChildAnswer | null;
        try {
          answer = childApi ? await childApi.load(record.childSessionId!) : null;
        } catch (error) {
          return failed("UNKNOWN", errorText(error));
        }
        if (!answer) return { status: "no-session" };
        if (!answer.ok) {
          const message = answer.error?.trim() || "The sub-agent run failed.";
          patchRecord(s, subagentId, { childError: message });
          return failed("UNKNOWN", message);
        }
        const fields = answer.child ? childFields(answer.child) : {};
        patchRecord(s, subagentId, fields);
        const now_ = recordsOf(s).find((r) => r.subagentId === subagentId)!;
        return { status: "ok", childStatus: now_.childStatus, runs: now_.runs, maxRuns: now_.maxRuns };
      },
      async sendChildFollowUp(subagentId, message, sessionId) {
        if (!message.trim()) return failed("INVALID_REQUEST", "A follow-up message is required.");
        const target = childTarget(subagentId, sessionId);
        if ("status" in target) return target;
        const { s, record } = target;
        const before = { childStatus: record.childStatus, childHistory: record.childHistory };
        patchRecord(s, subagentId, {
          childFollowUpPending: true,
          childStatus: "running",
          childError: undefined,
          childHistory: boundChildHistory([...(record.childHistory ?? []), { role: "user", content: message }]),
        });
        const fail = (code: string, text: string): ChildResult => {
          patchRecord(s, subagentId, {
            childStatus: before.childStatus ?? "idle",
            childHistory: before.childHistory,
            childFollowUpPending: false,
            childError: text,
          });
          return failed(code, text);
        };
        let answer: ChildAnswer | null;
        try {
          answer = childApi ? await childApi.followUp(record.childSessionId!, message) : null;
        } catch (error) {
          return fail("UNKNOWN", errorText(error));
        }
        if (!answer) return fail("NO_SESSION", "The agent session is not available.");
        if (!answer.ok) return fail("UNKNOWN", answer.error?.trim() || "The sub-agent run failed.");
        const fields = answer.child ? childFields(answer.child) : {};
        const status: ChildStatus = fields.childStatus ?? (answer.status && CHILD_STATUSES.has(answer.status) ? (answer.status as ChildStatus) : "completed");
        const history =
          fields.childHistory ??
          (answer.summary
            ? boundChildHistory([...(before.childHistory ?? []), { role: "user", content: message }, { role: "assistant", content: answer.summary }])
            : recordsOf(s).find((r) => r.subagentId === subagentId)?.childHistory);
        patchRecord(s, subagentId, {
          ...fields,
          runs: fields.runs ?? record.runs,
          childStatus: status,
          childError: undefined,
          childHistory: history,
          childFollowUpPending: false,
        });
        return { status: "ok", childStatus: status, runs: fields.runs ?? record.runs, maxRuns: fields.maxRuns ?? record.maxRuns };
      },
      async cancelChildSession(subagentId, sessionId) {
        const target = childTarget(subagentId, sessionId);
        if ("status" in target) return target;
        const { s, record } = target;
        let answer: ChildAnswer | null;
        try {
          answer = childApi ? await childApi.cancel(record.childSessionId!) : null;
        } catch (error) {
          const text = errorText(error);
          patchRecord(s, subagentId, { childError: text });
          return failed("UNKNOWN", text);
        }
        if (!answer || !answer.ok) {
          const text = (answer && !answer.ok && answer.error?.trim()) || "The agent session is not available.";
          patchRecord(s, subagentId, { childError: text });
          return failed(answer ? "UNKNOWN" : "NO_SESSION", text);
        }
        const fields = answer.child ? childFields(answer.child) : {};
        const childStatus = fields.childStatus ?? "cancelled";
        patchRecord(s, subagentId, { ...fields, childFollowUpPending: false, childError: undefined, childStatus });
        return { status: "ok", childStatus };
      },

      setTeamState(s, state) {
        set({ teamStates: { ...get().teamStates, [s]: state } });
      },

      async recordRunUsage(s, usage) {
        let ledger = get().ledgers[s];
        if (!ledger) {
          let load = ledgerLoads.get(s);
          if (!load) {
            load = native
              .sessionLoadLedger(s)
              .then((v) => v as LedgerRun[])
              .catch(() => [] as LedgerRun[])
              .finally(() => ledgerLoads.delete(s));
            ledgerLoads.set(s, load);
          }
          const loaded = await load;
          ledger = get().ledgers[s] ?? loaded;
        }
        const provider = providerForModelId(usage.model);
        const inputTokens = usage.inputTokens ?? 0;
        const outputTokens = usage.outputTokens ?? 0;
        const run: LedgerRun = {
          model: usage.model,
          provider,
          inputTokens,
          outputTokens,
          reasoningTokens: usage.reasoningTokens ?? 0,
          cacheReadTokens: usage.cacheReadTokens ?? 0,
          cacheWriteTokens: usage.cacheWriteTokens ?? 0,
          costUsd: runCost(provider, inputTokens, outputTokens),
          ts: now(),
        };
        const next = [...ledger, run].slice(-LEDGER_RUNS_KEPT);
        set({ ledgers: { ...get().ledgers, [s]: next } });
        await native.sessionSaveLedger(s, next as never).catch((error: unknown) => console.error("Failed to save the usage ledger:", error));
      },

      noteRunActivity(s) {
        activity.set(s, now());
      },
      lastRunActivityAt(s) {
        return activity.get(s);
      },
      forgetRunActivity(s) {
        activity.delete(s);
      },
    };
  };
}

// A deleted session takes its run state, queue, notices, records and ledger cache with it.
export function forgetRunState(store: { getState(): ChatStore; setState(p: Partial<ChatStore>): void }, s: string): void {
  const st = store.getState();
  const drop = <T>(map: Record<string, T>) => {
    const next = { ...map };
    delete next[s];
    return next;
  };
  store.setState({
    sessionAgentMeta: drop(st.sessionAgentMeta),
    queuedPrompts: drop(st.queuedPrompts),
    steerNotices: drop(st.steerNotices),
    sessionSubagents: drop(st.sessionSubagents),
    teamStates: drop(st.teamStates),
    ledgers: drop(st.ledgers),
  });
  st.forgetRunActivity(s);
}
