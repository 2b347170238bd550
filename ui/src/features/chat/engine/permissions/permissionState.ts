// The page's permission mode and the back end's per-session preset, both ways.
import type { PermissionMode } from "../safetyGuard";
import { native } from "../../../../platform/native/native";

export type PermissionPreset = "ask-everything" | "workspace-write" | "full-access";

export const presetForMode = (mode: unknown): PermissionPreset =>
  mode === "ask" ? "ask-everything" : mode === "approve-safe" ? "workspace-write" : "full-access";

export function modeForState(state: unknown): PermissionMode {
  const approval = state && typeof state === "object" ? (state as { approval?: unknown }).approval : undefined;
  return approval === "never" ? "full" : approval === "ask" ? "ask" : "approve-safe";
}

// The session's mode as the back end holds it; null without a session or when the call fails.
export async function readSessionMode(sessionId: string | null | undefined): Promise<PermissionMode | null> {
  if (!sessionId) return null;
  try {
    return modeForState(await native.harnessPermissionState(sessionId));
  } catch {
    return null;
  }
}

export async function writeSessionMode(sessionId: string | null | undefined, mode: PermissionMode): Promise<unknown> {
  if (!sessionId) return null;
  try {
    return await native.harnessSetPermissionPreset(sessionId, presetForMode(mode));
  } catch {
    return null;
  }
}
