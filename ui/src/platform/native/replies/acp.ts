// The shapes of the external-agent commands' replies: the agent list, the registry catalogue,
// agents found on this device, and what a probe or sign-in learnt about an agent.
import * as z from "zod/mini";

import { peerJson, type ReplyOf } from "../reply";

// One configured agent with whether the user switched it on. `catalogId` and `version` only
// for an agent installed or detected from the registry.
export const agentEntry = z.object({
  id: z.string(),
  name: z.string(),
  description: z.string(),
  command: z.string(),
  args: z.array(z.string()),
  env: z.record(z.string(), z.string()),
  builtin: z.boolean(),
  catalogId: z.optional(z.string()),
  version: z.optional(z.string()),
  enabled: z.boolean(),
});
export const agentList = z.array(agentEntry);
export type AgentEntry = ReplyOf<typeof agentEntry>;

// The entry as stored, without `enabled`.
export const savedAgent = z.omit(agentEntry, { enabled: true });

// A registry entry as it would run here: `kind` is how ("binary", "npx" or "uvx", none without
// a build for this device), `readiness` whether it can be installed now.
export const catalogEntry = z.object({
  id: z.string(),
  name: z.string(),
  version: z.string(),
  description: z.string(),
  authors: z.array(z.string()),
  license: z.optional(z.string()),
  repository: z.optional(z.string()),
  website: z.optional(z.string()),
  icon: z.optional(z.string()),
  kind: z.optional(z.string()),
  readiness: z.string(),
  checksummed: z.boolean(),
  installedAgentId: z.optional(z.string()),
  installedVersion: z.optional(z.string()),
});
export type CatalogEntry = ReplyOf<typeof catalogEntry>;

// The catalogue, from the fresh cache or the registry; a registry that cannot be reached
// leaves the cached list with `offline` and the reason.
export const catalog = z.object({
  agents: z.array(catalogEntry),
  fetchedAt: z.optional(z.number()),
  offline: z.boolean(),
  error: z.optional(z.string()),
});

// A registry agent whose program is already on this device.
export const detectedAgent = z.object({
  catalogId: z.string(),
  name: z.string(),
  command: z.string(),
  version: z.optional(z.string()),
  args: z.array(z.string()),
});
export const detectedAgents = z.array(detectedAgent);
export type DetectedAgent = ReplyOf<typeof detectedAgent>;

export const authMethod = z.object({
  id: z.string(),
  name: z.string(),
  description: z.optional(z.string()),
  type: z.string(),
  args: z.optional(z.array(z.string())),
});

// What the agent said of itself when started: `agentInfo` and `capabilities` are its own JSON.
export const probeResult = z.object({
  ok: z.boolean(),
  agentId: z.string(),
  protocolVersion: z.optional(z.number()),
  agentInfo: z.optional(peerJson),
  capabilities: z.optional(peerJson),
  needsAuth: z.boolean(),
  authMethods: z.array(authMethod),
  error: z.optional(z.string()),
});
export type ProbeResult = ReplyOf<typeof probeResult>;

// A text member of the agent's own `agentInfo`, when it gave one.
export function agentInfoText(probe: ProbeResult | undefined, key: "name" | "version"): string | undefined {
  const info = probe?.agentInfo;
  const value = info && typeof info === "object" ? (info as Record<string, unknown>)[key] : undefined;
  return typeof value === "string" && value ? value : undefined;
}

// Whether there was something to act on: a stored agent to remove, a connection to cancel,
// a permission question still waiting.
export const found = z.boolean();

// The agent's session id, kept for the chat's next turn.
export const turnSession = z.string();
