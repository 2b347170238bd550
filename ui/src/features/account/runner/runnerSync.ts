// This desktop's identity as a runner of the account: registered once, kept in the keyring,
// and checked against the account's runner list before it is used again.
import { apiV1 } from "../../../platform/apiBase";
import type { FetchFn } from "../cloudAuth";

export interface RunnerIdentityStore {
  get(name: "runnerId" | "runnerToken" | "fingerprint"): Promise<string | null>;
  set(name: "runnerId" | "runnerToken" | "fingerprint", value: string): Promise<void>;
  delete(name: "runnerId" | "runnerToken"): Promise<void>;
}

export interface SyncDeps {
  fetch: FetchFn;
  identity: RunnerIdentityStore;
  hostFacts(): Promise<{ os: string; hostname: string }>;
  collectWorkspaces(): Promise<{ activeWorkspace: string | null; workspaces: string[] }>;
}

export const RUNNER_CALL_MS = 15_000;
const CHECK_MS = 10_000;

export async function call(fetchFn: FetchFn, path: string, token: string, init: RequestInit, timeoutMs: number) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const res = await fetchFn(`${apiV1()}${path}`, {
      ...init,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      signal: controller.signal,
    });
    let body: unknown = null;
    try {
      body = await res.json();
    } catch {
      body = null;
    }
    return { status: res.status, body: body && typeof body === "object" ? (body as Record<string, unknown>) : null };
  } finally {
    clearTimeout(timer);
  }
}

function newFingerprint(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export async function ensureDesktopDeviceSynced(accountToken: string | null, deps: SyncDeps): Promise<{ runnerId: string; runnerToken: string } | null> {
  if (!accountToken) return null;
  try {
    const runnerId = await deps.identity.get("runnerId");
    const runnerToken = await deps.identity.get("runnerToken");
    if (runnerId && runnerToken) {
      try {
        const listed = await call(deps.fetch, "/runners", accountToken, { method: "GET" }, CHECK_MS);
        if (listed.status < 200 || listed.status >= 300) return { runnerId, runnerToken };
        const runners = Array.isArray(listed.body?.runners) ? (listed.body!.runners as Array<Record<string, unknown>>) : [];
        if (runners.some((r) => r && r.runnerId === runnerId)) return { runnerId, runnerToken };
        await deps.identity.delete("runnerId");
        await deps.identity.delete("runnerToken");
      } catch {
        return { runnerId, runnerToken };
      }
    }
    let fingerprint = await deps.identity.get("fingerprint");
    if (!fingerprint) {
      fingerprint = newFingerprint();
      await deps.identity.set("fingerprint", fingerprint);
    }
    const facts = await deps.hostFacts();
    const spaces = await deps.collectWorkspaces();
    const answer = await call(
      deps.fetch,
      "/runners/register",
      accountToken,
      {
        method: "POST",
        body: JSON.stringify({
          name: facts.hostname === "desktop" ? "Torvanel Desktop" : `Torvanel (${facts.hostname})`,
          kind: "desktop_headless",
          deviceCategory: "Local Devices",
          fingerprint,
          os: facts.os,
          hostname: facts.hostname,
          workspaces: spaces.workspaces,
          activeWorkspace: spaces.activeWorkspace,
        }),
      },
      RUNNER_CALL_MS,
    );
    const id = answer.body?.runnerId;
    const token = answer.body?.runnerToken ?? answer.body?.token;
    if (answer.status < 200 || answer.status >= 300 || typeof id !== "string" || typeof token !== "string" || !token) return null;
    await deps.identity.set("runnerId", id);
    await deps.identity.set("runnerToken", token);
    return { runnerId: id, runnerToken: token };
  } catch (error) {
    console.debug("[runner] registering this desktop failed:", String(error));
    return null;
  }
}

export async function sendHeartbeat(fetchFn: FetchFn, runnerId: string, runnerToken: string, body: Record<string, unknown>) {
  return call(fetchFn, `/runners/${encodeURIComponent(runnerId)}/heartbeat`, runnerToken, { method: "POST", body: JSON.stringify(body) }, CHECK_MS);
}
