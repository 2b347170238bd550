// A turn asked for from outside this window (the cloud's runner on this desktop). It is built
// as the window builds its own chat turns: the model chosen here unless the caller names one,
// the provider that model resolves to, the keys and local settings of this window. The caller
// decides where the turn may work and how much it may do without asking. Its events go to the
// caller as they come, and the promise settles only once the turn has ended, with its error
// text when it failed, so that the caller can always say how it ended.
import type { PermissionMode } from "../../../../platform/settings/schema";
import { native } from "../../../../platform/native/native";
import { errorText } from "../../../../platform/strings";
import { EventTail } from "./eventTail";
import type { ChatRuntime } from "./runtime";

export interface RemoteTurn {
  sessionId: string;
  prompt: string;
  // The caller's model; null runs the window's own choice.
  modelId: string | null;
  workspaceRoot: string;
  allowedRoots: string[];
  sandboxMode: "workspace-write" | "read-only";
  permissionMode: PermissionMode;
}

const ENDING_EVENTS = new Set(["finish", "error", "session.cancelled"]);
export const TURN_FAILED = "The turn failed";

export async function runRemoteTurn(rt: ChatRuntime, turn: RemoteTurn, onEvent: (event: unknown) => void): Promise<string | null> {
  const modelId = turn.modelId ?? rt.effectiveModel(turn.sessionId);
  const blocked = rt.nativeTurnBlocker(modelId);
  if (blocked) return blocked;
  let request: Record<string, unknown>;
  try {
    const built = await rt.turnRequest(turn.sessionId, modelId, [{ id: `remote-${Date.now()}`, role: "user", parts: [{ type: "text", text: turn.prompt }] }]);
    request = {
      ...built,
      workspaceRoot: turn.workspaceRoot,
      allowedRoots: turn.allowedRoots,
      sandboxMode: turn.sandboxMode,
      permissionMode: turn.permissionMode,
    };
  } catch (error) {
    return errorText(error) || TURN_FAILED;
  }
  let ended = false;
  let failed: string | null = null;
  let rejected: string | null = null;
  const tail = new EventTail();
  try {
    await native.harnessStartTurn(request, (event) => {
      const e = (event && typeof event === "object" ? event : {}) as { type?: unknown; errorText?: unknown };
      if (e.type === "error") failed ??= typeof e.errorText === "string" && e.errorText.trim() ? e.errorText : TURN_FAILED;
      if (typeof e.type === "string" && ENDING_EVENTS.has(e.type)) ended = true;
      onEvent(event);
      tail.seen(ended);
    });
  } catch (error) {
    rejected = errorText(error) || TURN_FAILED;
  }
  // A failed command's own error event can come after its answer: it is forwarded first.
  await tail.wait(ended);
  return failed ?? rejected;
}
