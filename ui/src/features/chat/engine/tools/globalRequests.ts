// Interface-tool requests of runs without a turn channel (scheduled or remote runs) arrive as
// a broadcast to every window; exactly one window answers, so no tool runs twice.
import { currentLabel, getAllWindows, isDesktopHost, listen } from "../../../../platform/host";
import { native } from "../../../../platform/native/native";
import { DesktopToolExecutor } from "./DesktopToolExecutor";

export const UI_TOOL_REQUEST_EVENT = "harness:ui-tool-request";

interface BroadcastRequest {
  requestId?: unknown;
  callId?: unknown;
  toolName?: unknown;
  sessionId?: unknown;
  workspaceRoot?: unknown;
  input?: unknown;
}

const labelNumber = (label: string) => {
  const m = /(\d+)$/.exec(label);
  return m ? Number(m[1]) : Number.POSITIVE_INFINITY;
};

// "main" when it is open, else the lowest-numbered window (by name when none has a number).
export function answeringWindow(labels: readonly string[]): string | null {
  if (labels.includes("main")) return "main";
  return [...labels].sort((a, b) => labelNumber(a) - labelNumber(b) || a.localeCompare(b))[0] ?? null;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v : null);

export async function answerBroadcast(request: BroadcastRequest, labels: readonly string[], self: string): Promise<boolean> {
  const requestId = text(request.requestId);
  if (!requestId || answeringWindow(labels) !== self) return false;
  const input = request.input && typeof request.input === "object" && !Array.isArray(request.input) ? (request.input as Record<string, unknown>) : {};
  const result = await DesktopToolExecutor.execute({
    tool: text(request.toolName) ?? "",
    args: input,
    workspaceRoot: text(request.workspaceRoot),
    sessionId: text(request.sessionId),
    callId: text(request.callId),
  });
  try {
    await native.harnessResolveUiWaiter(requestId, { success: result.success, result: result.result ?? null, error: result.error ?? null });
  } catch (error) {
    console.warn("[torvanel] answering an interface tool failed:", error);
  }
  return true;
}

export function installUiToolBroadcasts(): () => void {
  if (!isDesktopHost()) return () => {};
  let stop: (() => void) | null = null;
  let stopped = false;
  listen<BroadcastRequest>(UI_TOOL_REQUEST_EVENT, (event) => {
    void getAllWindows()
      .then((windows) =>
        answerBroadcast(
          event.payload ?? {},
          windows.map((w) => w.label),
          currentLabel(),
        ),
      )
      .catch((error) => console.warn("[torvanel] interface tool request failed:", error));
  })
    .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
    .catch((error) => console.warn("[torvanel] listening for interface tools failed:", error));
  return () => {
    stopped = true;
    stop?.();
  };
}
