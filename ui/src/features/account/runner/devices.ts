// The account's devices as the cloud lists them, and the three things the user may do to one:
// see them, change one (name, permissions, on or off) and revoke it. Records come from the
// network, so each is checked for the fields the page shows before it is used.
import type { FetchFn } from "../cloudAuth";
import { call, RUNNER_CALL_MS } from "./runnerSync";

export interface DevicePermissions {
  allowRead: boolean;
  allowWrite: boolean;
  allowShell: boolean;
  allowExternal: boolean;
}

export interface RunnerRecord {
  runnerId: string;
  name: string;
  deviceCategory: string;
  cloudAgentType?: string;
  os: string;
  status: string;
  permissions: DevicePermissions;
  enabled: boolean;
}

export type RunnerPatch = Partial<Pick<RunnerRecord, "name" | "enabled">> & { permissions?: DevicePermissions };

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function asRunnerRecord(raw: unknown): RunnerRecord | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.runnerId !== "string" || !r.runnerId) return null;
  const p = r.permissions && typeof r.permissions === "object" ? (r.permissions as Record<string, unknown>) : {};
  return {
    runnerId: r.runnerId,
    name: text(r.name) || r.runnerId,
    deviceCategory: text(r.deviceCategory) || "Local Devices",
    ...(text(r.cloudAgentType) ? { cloudAgentType: text(r.cloudAgentType) } : {}),
    os: text(r.os),
    status: text(r.status) || "offline",
    permissions: {
      allowRead: p.allowRead === true,
      allowWrite: p.allowWrite === true,
      allowShell: p.allowShell === true,
      allowExternal: p.allowExternal === true,
    },
    enabled: r.enabled === true,
  };
}

const ok = (status: number) => status >= 200 && status < 300;
const path = (runnerId: string) => `/runners/${encodeURIComponent(runnerId)}`;

export async function listRunners(fetchFn: FetchFn, accountToken: string | null): Promise<RunnerRecord[]> {
  if (!accountToken) return [];
  const answer = await call(fetchFn, "/runners", accountToken, { method: "GET" }, RUNNER_CALL_MS);
  if (!ok(answer.status)) throw new Error(`Failed to load synced devices (${answer.status})`);
  const list = Array.isArray(answer.body?.runners) ? (answer.body!.runners as unknown[]) : [];
  return list.map(asRunnerRecord).filter((r): r is RunnerRecord => r !== null);
}

export async function updateRunner(fetchFn: FetchFn, accountToken: string | null, runnerId: string, patch: RunnerPatch): Promise<RunnerRecord> {
  if (!accountToken) throw new Error("Sign in required");
  const answer = await call(fetchFn, path(runnerId), accountToken, { method: "PATCH", body: JSON.stringify(patch) }, RUNNER_CALL_MS);
  if (!ok(answer.status)) throw new Error(`Failed to update device (${answer.status})`);
  const record = asRunnerRecord(answer.body?.runner);
  if (!record) throw new Error("Invalid response when updating device");
  return record;
}

export async function revokeRunner(fetchFn: FetchFn, accountToken: string | null, runnerId: string): Promise<void> {
  if (!accountToken) throw new Error("Sign in required");
  const answer = await call(fetchFn, path(runnerId), accountToken, { method: "DELETE" }, RUNNER_CALL_MS);
  if (!ok(answer.status)) throw new Error(`Failed to revoke device (${answer.status})`);
}

// "Local Devices · linux · online"; a cloud sandbox names its agent kind.
export function deviceDescription(r: RunnerRecord): string {
  const kind = r.deviceCategory === "Cloud Devices" ? `Cloud Devices · ${r.cloudAgentType || "Custom Cloud Agent"}` : "Local Devices";
  return [kind, r.os, r.status].filter(Boolean).join(" · ");
}

export function deviceCounts(list: readonly RunnerRecord[]): { local: number; cloud: number } {
  const cloud = list.filter((r) => r.deviceCategory === "Cloud Devices").length;
  return { local: list.length - cloud, cloud };
}
