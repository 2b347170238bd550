// The messages between the page and the database worker: one request at a time, each answered
// once, by id. Before a query or exec runs, the worker says the database is open, so the page
// times the statement alone and not the engine's start and the database's first creation.
import type { BoundedResult, Limits } from "./boundedQuery";

export type EngineRequest =
  | { id: number; op: "query"; dataDir: string; sql: string; params: unknown[]; limits: Limits }
  | { id: number; op: "exec"; dataDir: string; sql: string }
  | { id: number; op: "close"; dataDir: string };

export type EngineReply =
  { id: number; ok: true; result: BoundedResult | null } | { id: number; ok: false; error: string; code?: string } | { id: number; opened: true };
