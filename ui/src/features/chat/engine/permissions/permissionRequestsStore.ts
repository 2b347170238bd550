// Approvals waiting for the user: native requests of the back end's turn loop and permission
// requests of external (ACP) agents, one card each; the answers go back to whoever asked.
// Answers ignore transport errors: the back end stops waiting on its own.
import { create } from "zustand";

import { now } from "../../../../platform/clock";
import { isNativeHarnessAvailable } from "../../../../platform/native/bridge";
import { native } from "../../../../platform/native/native";
import { escapeRuleTarget, permissionEngine, splitScope } from "./permissionEngine";

export interface PendingApproval {
  id: string;
  sessionId: string;
  callId: string | null;
  scope: string;
  risk: "high" | "medium";
  reason: "native_approval_required" | "acp_permission_request";
  message: string;
  at: number;
  // The call it holds, for a card that shows what the call would change.
  call?: PendingCall;
}

export interface PendingCall {
  toolName: string;
  input: unknown;
  // The folder a relative path of the call is read from.
  root: string | null;
}

export interface ApprovalRequest {
  sessionId: string;
  callId?: string | null;
  scope?: string;
  risk?: "high" | "medium";
  reason?: PendingApproval["reason"];
  message?: string;
  call?: PendingCall;
}

interface BackEndRequest {
  kind: "native" | "acp";
  requestId: string;
}

// A chat line for approvals raised without a back-end request (another part of the page).
export type ChatSayer = (sessionId: string, text: string) => unknown;

export interface PendingApprovalsStore {
  pending: Record<string, PendingApproval>;
  raise(request: ApprovalRequest): PendingApproval;
  raiseNative(request: ApprovalRequest & { requestId: string }): PendingApproval;
  raiseAcp(request: {
    sessionId: string;
    requestId: string;
    callId?: string | null;
    target?: string | null;
    agentId?: string;
    message?: string;
  }): PendingApproval;
  resolve(id: string): void;
  approve(id: string, options?: { always?: boolean }): Promise<void>;
  deny(id: string): Promise<void>;
  turnSettled(sessionId: string): Promise<void>;
  clearSession(sessionId: string): void;
  firstPending(sessionId: string): PendingApproval | null;
  setSayer(sayer: ChatSayer | null): void;
}

const backEnd = new Map<string, BackEndRequest>();
let sayer: ChatSayer | null = null;
const quiet = (p: Promise<unknown>) => p.catch(() => undefined);

function answerNative(requestId: string, resolution: "allow-once" | "allow-always" | "deny") {
  if (isNativeHarnessAvailable()) return quiet(native.harnessResolveUiWaiter(requestId, { resolution }));
  return Promise.resolve();
}

export const usePendingApprovalsStore = create<PendingApprovalsStore>()((set, get) => {
  const remove = (id: string) => {
    const pending = { ...get().pending };
    delete pending[id];
    set({ pending });
  };
  return {
    pending: {},
    raise(request) {
      const key = request.callId || request.scope || "approval";
      const entry: PendingApproval = {
        id: `${request.sessionId}:${key}`,
        sessionId: request.sessionId,
        callId: request.callId ?? null,
        scope: request.scope ?? "",
        risk: request.risk ?? "high",
        reason: request.reason ?? "native_approval_required",
        message: request.message ?? (request.scope ? `Allow ${request.scope}?` : "Allow this action?"),
        at: now(),
        ...(request.call ? { call: request.call } : {}),
      };
      set({ pending: { ...get().pending, [entry.id]: entry } });
      return entry;
    },
    raiseNative(request) {
      const entry = get().raise({ ...request, callId: request.callId || request.requestId, reason: "native_approval_required" });
      backEnd.set(entry.id, { kind: "native", requestId: request.requestId });
      return entry;
    },
    raiseAcp(request) {
      const entry = get().raise({
        sessionId: request.sessionId,
        callId: request.callId ?? request.requestId,
        scope: `acp:${request.target || request.agentId || ""}`,
        risk: "high",
        reason: "acp_permission_request",
        message: request.message || "Allow ACP action?",
      });
      backEnd.set(entry.id, { kind: "acp", requestId: request.requestId });
      return entry;
    },
    resolve(id) {
      remove(id);
      backEnd.delete(id);
    },
    async approve(id, options = {}) {
      const entry = get().pending[id];
      if (!entry) return;
      const request = backEnd.get(id);
      get().resolve(id);
      const always = options.always === true;
      // Only the exact action the user saw becomes a rule; a malformed scope saves none.
      const parts = always ? splitScope(entry.scope) : null;
      if (parts) await permissionEngine.addGlobalRule({ tool: parts.tool, pattern: escapeRuleTarget(parts.target), action: "allow" });
      if (request?.kind === "native") await answerNative(request.requestId, always ? "allow-always" : "allow-once");
      else if (request?.kind === "acp") await quiet(native.acpResolvePermission(request.requestId, true));
      else sayer?.(entry.sessionId, `Approved${entry.scope ? ` (scope: ${entry.scope})` : ""}. That exact action is allowed now — retry it and continue.`);
    },
    async deny(id) {
      const entry = get().pending[id];
      if (!entry) return;
      const request = backEnd.get(id);
      get().resolve(id);
      if (request?.kind === "native") await answerNative(request.requestId, "deny");
      else if (request?.kind === "acp") await quiet(native.acpResolvePermission(request.requestId, false));
      else
        sayer?.(
          entry.sessionId,
          `Denied${entry.scope ? ` (scope: ${entry.scope})` : ""}. Do not retry that action; choose a different approach or ask me how to proceed.`,
        );
    },
    // A native turn ended, however it ended: what it still waits for is denied.
    async turnSettled(sessionId) {
      const answers: Promise<unknown>[] = [];
      for (const [id, request] of [...backEnd]) {
        if (!id.startsWith(`${sessionId}:`) || request.kind !== "native") continue;
        backEnd.delete(id);
        answers.push(answerNative(request.requestId, "deny"));
      }
      get().clearSession(sessionId);
      await Promise.all(answers);
    },
    clearSession(sessionId) {
      const pending = { ...get().pending };
      for (const id of Object.keys(pending))
        if (pending[id].sessionId === sessionId) {
          delete pending[id];
          if (backEnd.get(id)?.kind !== "native") backEnd.delete(id);
        }
      set({ pending });
    },
    firstPending(sessionId) {
      const list = Object.values(get().pending).filter((p) => p.sessionId === sessionId);
      return list.sort((a, b) => a.at - b.at)[0] ?? null;
    },
    setSayer(fn) {
      sayer = fn;
    },
  };
});
