// The shapes of the agent harness commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// "sent", "turn-ended" or "failed"; a failure says why.
export const steer = z.object({ status: z.string(), message: z.optional(z.string()) });
// Whether the session had a running turn to compact, or is running one.
export const sessionFlag = z.boolean();

// A safety check's verdict; a refusal says why.
export const safetyCheck = z.object({ ok: z.boolean(), reason: z.optional(z.string()) });

// The id of the mutation turn just opened.
export const turnId = z.string();

export const fileMutation = z.object({
  path: z.string(),
  // "create", "modify" or "delete".
  kind: z.string(),
  previousContent: z.optional(z.string()),
  skippedBinaryOrLarge: z.boolean(),
  timestamp: z.number(),
});
export const mutationTurns = z.array(z.object({ turnId: z.string(), sessionId: z.string(), startedAt: z.number(), mutations: z.array(fileMutation) }));
export const rollback = z.object({ turnId: z.string(), restored: z.array(z.string()), deleted: z.array(z.string()), skipped: z.array(z.string()) });

// Whether there was something to act on: a waiter to answer, a turn to stop, an item to delete.
export const found = z.boolean();
// Text made for the system prompt.
export const promptText = z.string();
// The new control token.
export const token = z.string();

// The browser sign-in's one-shot listener.
export const oauthLoopback = z.object({ port: z.number(), redirect_uri: z.string() });

// A window of a spilled tool output.
export const spillText = z.string();
// A session's journal after a sequence number; each event as it was journaled.
export const journal = z.array(z.object({ seq: z.number(), timestamp: z.number(), sessionId: z.string(), event: z.record(z.string(), z.unknown()) }));
// A provider error in words for the user.
export const friendlyError = z.string();
// US dollars.
export const cost = z.object({ inputCostUsd: z.number(), outputCostUsd: z.number(), cacheReadCostUsd: z.number(), totalCostUsd: z.number() });

// A tool run by the back end; `result` is the tool's own value (null on failure).
export const toolRun = z.object({
  success: z.boolean(),
  result: z.unknown(),
  error: z.optional(z.string()),
  durationMs: z.number(),
  reminder: z.optional(z.string()),
});
export type ToolRun = ReplyOf<typeof toolRun>;

export const discoveredModel = z.object({ id: z.string(), name: z.optional(z.string()), ownedBy: z.optional(z.string()) });
export const discoveredModels = z.array(discoveredModel);
// `statusCode` only when an HTTP answer arrived.
export const providerProbe = z.object({
  ok: z.boolean(),
  statusCode: z.optional(z.number()),
  latencyMs: z.number(),
  baseUrl: z.string(),
  models: z.array(discoveredModel),
  error: z.optional(z.string()),
});
export type ProviderProbe = ReplyOf<typeof providerProbe>;

const childToolCall = z.object({ id: z.string(), type: z.string(), function: z.object({ name: z.string(), arguments: z.string() }) });
export const childMessage = z.object({
  role: z.string(),
  content: z.unknown(),
  name: z.optional(z.string()),
  tool_call_id: z.optional(z.string()),
  tool_calls: z.optional(z.array(childToolCall)),
});
// A sub-agent's session; the list leaves out `history`.
export const childSession = z.object({
  id: z.string(),
  parentSessionId: z.string(),
  rootSessionId: z.string(),
  ancestors: z.array(z.string()),
  depth: z.number(),
  subagentId: z.string(),
  name: z.string(),
  path: z.string(),
  mode: z.string(),
  role: z.string(),
  objective: z.string(),
  status: z.string(),
  history: z.optional(z.array(childMessage)),
  createdAt: z.string(),
  updatedAt: z.string(),
  startedAt: z.optional(z.string()),
  completedAt: z.optional(z.string()),
  runs: z.number(),
  maxRuns: z.number(),
  maxIterations: z.optional(z.number()),
  maxToolCalls: z.optional(z.number()),
  summary: z.optional(z.string()),
  failure: z.optional(z.string()),
  modelId: z.optional(z.string()),
  persona: z.optional(z.string()),
  acpSessionId: z.optional(z.string()),
});
export const childSessions = z.array(childSession);
export type ChildSession = ReplyOf<typeof childSession>;
// What a follow-up run or a cancel did to the child, with its record when it is still there.
export const childOutcome = z.object({
  status: z.string(),
  sessionId: z.string(),
  childSessionId: z.string(),
  ok: z.optional(z.boolean()),
  wasRunning: z.optional(z.boolean()),
  summary: z.optional(z.string()),
  failure: z.optional(z.string()),
  iterations: z.optional(z.number()),
  totalToolCalls: z.optional(z.number()),
  child: z.optional(childSession),
});

export const teamTask = z.object({
  id: z.string(),
  revision: z.number(),
  subject: z.string(),
  description: z.string(),
  status: z.string(),
  owner: z.optional(z.string()),
  ownerId: z.optional(z.string()),
  ownerName: z.optional(z.string()),
  blockedBy: z.array(z.string()),
  writeScopes: z.array(z.string()),
  ready: z.boolean(),
  writeScopeWarnings: z.array(z.string()),
  createdAtMs: z.number(),
  updatedAtMs: z.number(),
});
export const team = z.object({ teamId: z.string(), enabled: z.boolean(), nextTaskNumber: z.number(), tasks: z.array(teamTask) });

// `log` is the tail of the job's log while it can be read.
export const job = z.object({
  id: z.string(),
  sessionId: z.string(),
  kind: z.string(),
  spec: z.object({
    command: z.optional(z.string()),
    cwd: z.optional(z.string()),
    prompt: z.optional(z.string()),
    modelId: z.optional(z.string()),
    workspaceRoot: z.optional(z.string()),
    shellHandle: z.optional(z.number()),
  }),
  status: z.string(),
  startedAt: z.number(),
  finishedAt: z.optional(z.number()),
  exitCode: z.optional(z.number()),
  logPath: z.optional(z.string()),
  error: z.optional(z.string()),
  log: z.optional(z.string()),
});
export const jobs = z.array(job);
export const schedule = z.object({
  id: z.string(),
  sessionId: z.string(),
  prompt: z.string(),
  runAt: z.number(),
  everySecs: z.optional(z.number()),
  enabled: z.boolean(),
  lastRunAt: z.optional(z.number()),
  modelId: z.optional(z.string()),
  botId: z.optional(z.string()),
  workspaceRoot: z.optional(z.string()),
  runs: z.number(),
});
export const schedules = z.array(schedule);
