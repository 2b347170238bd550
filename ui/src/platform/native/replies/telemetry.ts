// The shapes of the tool telemetry commands' replies: the stored events and their summary.
import * as z from "zod/mini";

const counts = z.record(z.string(), z.number());

const editEvent = z.object({
  type: z.literal("edit"),
  id: z.string(),
  timestamp: z.number(),
  path: z.string(),
  operation: z.string(),
  status: z.string(),
  strategy: z.optional(z.string()),
  reason: z.optional(z.string()),
  matches: z.optional(z.number()),
  durationMs: z.number(),
});
const verifyEvent = z.object({
  type: z.literal("verify"),
  id: z.string(),
  timestamp: z.number(),
  project: z.string(),
  overall: z.string(),
  durationMs: z.number(),
  checks: z.array(z.object({ id: z.string(), status: z.string(), durationMs: z.number(), failureCount: z.number(), failureCodes: z.array(z.string()) })),
});
const indexEvent = z.object({
  type: z.literal("index"),
  id: z.string(),
  timestamp: z.number(),
  operation: z.string(),
  durationMs: z.number(),
  truncated: z.boolean(),
  timedOut: z.optional(z.boolean()),
  resultCount: z.optional(z.number()),
});
// Oldest first.
export const telemetryEvents = z.array(z.discriminatedUnion("type", [editEvent, verifyEvent, indexEvent]));

// Totals over the stored events; the window's ends are null while there are none.
export const telemetrySummary = z.object({
  window: z.object({ from: z.nullable(z.number()), to: z.nullable(z.number()), count: z.number() }),
  edits: z.object({ total: z.number(), applied: z.number(), conflicts: z.number(), conflictRate: z.number(), byOperation: counts, byReason: counts }),
  verification: z.object({
    total: z.number(),
    passed: z.number(),
    failed: z.number(),
    inconclusive: z.number(),
    passRate: z.number(),
    avgDurationMs: z.number(),
    byCheck: z.record(z.string(), z.object({ total: z.number(), failed: z.number() })),
    topFailureCodes: z.array(z.object({ code: z.string(), count: z.number() })),
  }),
  index: z.object({ total: z.number(), byOperation: counts, truncated: z.number(), timedOut: z.number(), avgDurationMs: z.number() }),
});
