// The shapes of the MCP registry's replies: one status per running server.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// Tools, resources and prompts keep every member their server gave; only the name is read here.
const named = z.looseObject({ name: z.string() });

export const serverStatus = z.object({
  server: z.string(),
  transport: z.string(),
  target: z.string(),
  connected: z.boolean(),
  toolCount: z.number(),
  resourceCount: z.number(),
  promptCount: z.number(),
  tools: z.array(named),
  resources: z.array(z.unknown()),
  prompts: z.array(z.unknown()),
  serverInfo: z.optional(z.unknown()),
  lastError: z.optional(z.string()),
  stderrTail: z.array(z.string()),
});
export const serverStatuses = z.array(serverStatus);

export type McpServerStatus = ReplyOf<typeof serverStatus>;

// Every connected server with its tools.
export const serverTools = z.array(z.object({ server: z.string(), tools: z.array(named) }));
export const toolList = z.object({ tools: z.array(named) });

// True once the server answered.
export const pong = z.literal(true);

// The access token to connect with, or null when the server was never signed in to.
export const accessToken = z.nullable(z.string());

// The local server other programs reach this application's tools through.
export const localServer = z.object({
  running: z.boolean(),
  url: z.optional(z.string()),
  token: z.optional(z.string()),
  port: z.optional(z.number()),
  workspaceRoot: z.optional(z.string()),
});
