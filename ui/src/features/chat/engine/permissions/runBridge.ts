// The per-chat bridge between a live chat's message stream and the chat store's run state:
// message saving, the status shown, approval parts decided by the user's rules and mode,
// usage per run, and diff previews of proposed file edits.
import type { StoreApi } from "zustand";

import { native } from "../../../../platform/native/native";
import { textOf } from "../../../../platform/native/replies/files";
import { checkReadPath, classifyToolRisk, decidePermission, type PermissionMode } from "../safetyGuard";
import type { ChatStore } from "../store";
import type { RunStatus } from "../store/run";
import type { LiveChat, LiveChatStatus, PageMessage } from "../store/types";
import { useAskUserStore } from "./askUserStore";
import { escapeRuleTarget, permissionEngine } from "./permissionEngine";
import { readSessionMode } from "./permissionState";

export interface DiffTabs {
  openAiDiffTab(o: { path: string; originalContent: string; proposedContent: string; approvalId: string; isNewFile: boolean }): unknown;
  closeAiDiffTab(approvalId: string): unknown;
}

export interface RunBridgeDeps {
  chat: StoreApi<ChatStore>;
  tabs?: DiffTabs;
  // The file read for diff previews (the facade's fs_read_file by default).
  readFile?: (path: string) => Promise<string>;
  // Closes the open review of an earlier run (which also clears the back end's pending review).
  dismissReview?: () => void;
}

interface ToolPart {
  type: string;
  toolName?: string;
  toolCallId?: string;
  state?: string;
  input?: Record<string, unknown>;
  approval?: { id?: string };
}

const isToolPart = (p: unknown): p is ToolPart => {
  const type = (p as { type?: unknown })?.type;
  return typeof type === "string" && (type.startsWith("tool-") || type === "dynamic-tool");
};
const toolName = (p: ToolPart) => (p.type === "dynamic-tool" ? String(p.toolName ?? "") : p.type.slice(5));

// The target a rule is checked against: the command, else the path, else an MCP tool's name.
export function toolTarget(tool: string, input: unknown): string | null {
  const i = (input && typeof input === "object" ? input : {}) as Record<string, unknown>;
  if (typeof i.command === "string" && i.command) return i.command;
  if (typeof i.path === "string" && i.path) return i.path;
  return tool.startsWith("mcp_") ? tool : null;
}

function toolParts(messages: readonly PageMessage[]): ToolPart[] {
  return messages.filter((m) => m.role === "assistant").flatMap((m) => (m.parts ?? []).filter(isToolPart) as ToolPart[]);
}

const RUNNING_CHAT: ReadonlySet<LiveChatStatus> = new Set(["submitted", "streaming"]);

// ---- diff previews ----

interface Edit {
  old_string?: unknown;
  new_string?: unknown;
  replace_all?: unknown;
}

// The edits applied in order, or null when one does not apply.
export function applyEdits(original: string, edits: readonly Edit[]): string | null {
  let text = original;
  for (const e of edits) {
    const oldText = typeof e.old_string === "string" ? e.old_string : "";
    const newText = typeof e.new_string === "string" ? e.new_string : "";
    if (!oldText || oldText === newText) return null;
    const count = text.split(oldText).length - 1;
    if (e.replace_all === true) {
      if (count < 1) return null;
      text = text.split(oldText).join(newText);
    } else {
      if (count !== 1) return null;
      text = text.replace(oldText, () => newText);
    }
  }
  return text;
}

const NEW_FILE_ERROR = /no such file|not found|os error 2/i;

export function joinToCwd(path: string, cwd: string | null): string {
  if (!cwd || path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\")) return path;
  const sep = cwd.includes("\\") && !cwd.includes("/") ? "\\" : "/";
  return cwd.replace(/[\\/]+$/, "") + sep + path;
}

// A file's text for a preview; a binary or oversized file has none to show a diff against.
async function readText(path: string): Promise<string> {
  const text = textOf(await native.readFile(path));
  if (text === null) throw new Error(`${path} is not a text file`);
  return text;
}

export async function diffPreview(
  part: ToolPart,
  cwd: string | null,
  readFile: (path: string) => Promise<string>,
): Promise<{ path: string; originalContent: string; proposedContent: string; isNewFile: boolean } | null> {
  const input = part.input ?? {};
  if (typeof input.path !== "string" || !input.path) return null;
  const path = joinToCwd(input.path, cwd);
  let original = "";
  let isNewFile = false;
  if (checkReadPath(path).ok) {
    try {
      original = await readFile(path);
    } catch (error) {
      if (NEW_FILE_ERROR.test(String(error instanceof Error ? error.message : error))) isNewFile = true;
      else return null;
    }
  }
  const tool = toolName(part);
  let proposed: string | null;
  if (tool === "write_file") proposed = typeof input.content === "string" ? input.content : null;
  else if (tool === "edit") proposed = applyEdits(original, [input as Edit]);
  else if (tool === "multi_edit")
    proposed = applyEdits(
      original,
      (Array.isArray(input.edits) ? (input.edits as Edit[]) : []).filter((e) => typeof e?.old_string === "string" && e.old_string !== ""),
    );
  else return null;
  return proposed === null ? null : { path, originalContent: original, proposedContent: proposed, isNewFile };
}

const DIFF_TOOLS = new Set(["write_file", "edit", "multi_edit"]);
const DIFF_DONE = new Set(["approval-responded", "output-available", "output-error"]);

// ---- the bridge ----

export class SessionRunBridge {
  private mode: PermissionMode | null = null;
  private decided = new Set<string>();
  private lastStatus: LiveChatStatus | null = null;
  private noted: { input: number; output: number; reasoning: number; cacheRead: number; cacheWrite: number } | null = null;
  private diffKey = "";
  private diffOpen = new Set<string>();
  private disposed = false;
  private chat: LiveChat | null = null;

  constructor(
    readonly sessionId: string,
    private deps: RunBridgeDeps,
  ) {}

  private get store() {
    return this.deps.chat.getState();
  }
  private get active() {
    return this.store.activeSessionId === this.sessionId;
  }

  async start(): Promise<void> {
    const root = this.store.live.getWorkspaceRoot();
    if (root) void native.gitSnapshotClearPendingReview(root).catch(() => undefined);
    this.deps.dismissReview?.();
    const mode = await readSessionMode(this.sessionId);
    if (this.disposed) return;
    this.mode = mode;
    if (this.chat) this.update(this.chat);
  }

  // Known once the back end has answered; no approval is decided before.
  get knownMode(): PermissionMode | null {
    return this.mode;
  }

  installResponder(): void {
    this.store.setApprovalResponder((approvalId, approved, forSession, always) => this.respond(approvalId, approved, forSession, always));
  }

  respond(approvalId: string, approved: boolean, forSession: boolean, always: boolean): unknown {
    const chat = this.chat ?? this.store.getChat(this.sessionId);
    if (approved && (forSession || always) && chat) {
      const part = toolParts(chat.messages).find((p) => p.approval?.id === approvalId);
      const tool = part ? toolName(part) : "";
      const target = part ? toolTarget(tool, part.input) : null;
      if (tool && target) {
        const rule = { tool, pattern: escapeRuleTarget(target), action: "allow" as const };
        if (always) void permissionEngine.addGlobalRule(rule);
        if (forSession) permissionEngine.addSessionRule(this.sessionId, rule);
      }
    }
    this.decided.add(approvalId);
    return chat?.addToolApprovalResponse?.({ id: approvalId, approved });
  }

  update(chat: LiveChat): void {
    if (this.disposed) return;
    this.chat = chat;
    const s = this.sessionId;
    const store = this.store;
    const messages = chat.messages;
    store.persistMessages(s, messages);
    const running = RUNNING_CHAT.has(chat.status);
    if (!running) void store.flushPersist(s);

    this.runBoundaries(chat, running);

    const parts = toolParts(messages);
    const waiting = parts.filter((p) => p.state === "approval-requested");
    const lastAssistant = [...messages].reverse().find((m) => m.role === "assistant");
    const firstInLast = ((lastAssistant?.parts ?? []).filter(isToolPart) as ToolPart[]).find((p) => p.state === "approval-requested");
    let pendingApproval = null;
    if (firstInLast) {
      const tool = toolName(firstInLast);
      const risk = classifyToolRisk(tool, firstInLast.input);
      pendingApproval = {
        id: firstInLast.approval?.id ?? firstInLast.toolCallId ?? "",
        tool,
        target: toolTarget(tool, firstInLast.input),
        risk: risk.risk,
        reason: risk.reason,
      };
    }
    if (this.mode) this.decide(waiting);

    const questions = useAskUserStore.getState().getPending(s).length > 0;
    const meta = store.sessionAgentMeta[s];
    const status: RunStatus =
      waiting.length > 0
        ? "awaiting-approval"
        : questions
          ? "awaiting-question"
          : chat.status === "submitted"
            ? "thinking"
            : chat.status === "streaming"
              ? "streaming"
              : meta?.status === "retry"
                ? "retry"
                : chat.status === "error"
                  ? "error"
                  : "idle";
    const old = meta?.status ?? "idle";
    const patch: Parameters<ChatStore["patchAgentMeta"]>[0] = { approvalsPending: waiting.length, pendingApproval };
    if (status !== old) {
      patch.status = status;
      if (status === "thinking" && old === "retry") Object.assign(patch, { error: null, errorKind: null, step: null, stepDetail: null });
      if ((status === "idle" || status === "error") && old !== "retry") Object.assign(patch, { step: null, stepDetail: null });
    }
    store.patchAgentMeta(patch, s);
    if (this.active && (waiting.length > 0 || questions) && !store.mini.open) store.openMini();
    if (this.active) void this.previews(parts);
  }

  private decide(waiting: readonly ToolPart[]): void {
    for (const part of waiting) {
      const id = part.approval?.id;
      if (!id || this.decided.has(id)) continue;
      const tool = toolName(part);
      const target = toolTarget(tool, part.input);
      const rule = target ? permissionEngine.checkPermission(this.sessionId, tool, target) : "ask";
      const decision = decidePermission({ mode: this.mode, ruleAction: rule === "ask" ? null : rule, risk: classifyToolRisk(tool, part.input) });
      if (decision.action === "ask") continue;
      this.decided.add(id);
      this.chat?.addToolApprovalResponse?.({ id, approved: decision.action === "allow" });
    }
  }

  private tokenCounters() {
    const t = this.store.sessionAgentMeta[this.sessionId]?.tokens;
    return {
      input: t?.inputTokens ?? 0,
      output: t?.outputTokens ?? 0,
      reasoning: t?.reasoningTokens ?? 0,
      cacheRead: t?.cachedInputTokens ?? 0,
      cacheWrite: t?.cacheWriteTokens ?? 0,
    };
  }

  private runBoundaries(chat: LiveChat, running: boolean): void {
    const wasRunning = this.lastStatus !== null && RUNNING_CHAT.has(this.lastStatus);
    this.lastStatus = chat.status;
    if (running && !wasRunning) this.noted = this.tokenCounters();
    if (running) this.stampModel(chat);
    if (!running && wasRunning) {
      this.stampModel(chat);
      const before = this.noted ?? { input: 0, output: 0, reasoning: 0, cacheRead: 0, cacheWrite: 0 };
      const now = this.tokenCounters();
      this.noted = null;
      const input = now.input - before.input;
      const output = now.output - before.output;
      if (input > 0 || output > 0)
        void this.store.recordRunUsage(this.sessionId, {
          model: this.modelId(),
          inputTokens: Math.max(0, input),
          outputTokens: Math.max(0, output),
          reasoningTokens: Math.max(0, now.reasoning - before.reasoning),
          cacheReadTokens: Math.max(0, now.cacheRead - before.cacheRead),
          cacheWriteTokens: Math.max(0, now.cacheWrite - before.cacheWrite),
        });
    }
  }

  private modelId(): string {
    return this.store.sessionAgentMeta[this.sessionId]?.lastModelId ?? this.store.selectedModelId;
  }

  private stampModel(chat: LiveChat): void {
    const last = [...chat.messages].reverse().find((m) => m.role === "assistant");
    if (last) last.model = this.modelId();
  }

  private async previews(parts: readonly ToolPart[]): Promise<void> {
    const tabs = this.deps.tabs;
    if (!tabs) return;
    const diffParts = parts.filter((p) => DIFF_TOOLS.has(toolName(p)) && p.approval?.id);
    const key = diffParts.map((p) => `${p.approval!.id}=${p.state}`).join("|");
    if (key === this.diffKey) return;
    this.diffKey = key;
    const read = this.deps.readFile ?? readText;
    for (const part of diffParts) {
      const id = part.approval!.id!;
      if (part.state === "approval-requested" && !this.diffOpen.has(id)) {
        this.diffOpen.add(id);
        const preview = await diffPreview(part, this.store.live.getCwd(), read);
        if (preview && !this.disposed) tabs.openAiDiffTab({ ...preview, approvalId: id });
      } else if (DIFF_DONE.has(part.state ?? "") && this.diffOpen.has(id)) {
        this.diffOpen.delete(id);
        tabs.closeAiDiffTab(id);
      }
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    void this.store.flushPersist(this.sessionId);
    if (this.store.approvalResponder && this.active) this.store.setApprovalResponder(null);
  }
}

// The sessions that get a bridge: the active one, those open as tabs, the current side thread.
export function bridgedSessions(state: ChatStore): Set<string> {
  const ids = new Set(state.openSessionIds);
  if (state.activeSessionId) ids.add(state.activeSessionId);
  if (state.sideThreadSessionId) ids.add(state.sideThreadSessionId);
  return ids;
}

// Keeps one bridge per bridged session with a live chat, feeding it the chat's changes (the
// chat's own subscription when it has one, else every store change).
export function installRunBridges(deps: RunBridgeDeps): () => void {
  const bridges = new Map<string, { bridge: SessionRunBridge; chat: LiveChat | undefined; stop?: () => void; seen?: { messages: unknown; status: unknown } }>();
  let responderOf: string | null = null;
  const sync = () => {
    const state = deps.chat.getState();
    const wanted = bridgedSessions(state);
    for (const [id, entry] of bridges)
      if (!wanted.has(id)) {
        entry.stop?.();
        entry.bridge.dispose();
        bridges.delete(id);
      }
    for (const id of wanted) {
      let entry = bridges.get(id);
      if (!entry) {
        entry = { bridge: new SessionRunBridge(id, deps), chat: undefined };
        bridges.set(id, entry);
        void entry.bridge.start();
      }
      const chat = state.getChat(id);
      if (chat && chat !== entry.chat) {
        entry.stop?.();
        entry.chat = chat;
        const e = entry;
        entry.stop = chat.subscribe?.(() => e.bridge.update(chat));
      }
      // A chat without a subscription is looked at on each store change; only a change of
      // its messages or status is fed in, so the bridge's own writes do not loop.
      if (chat && (entry.seen?.messages !== chat.messages || entry.seen?.status !== chat.status)) {
        entry.seen = { messages: chat.messages, status: chat.status };
        entry.bridge.update(chat);
      }
    }
    const active = state.activeSessionId;
    if (active !== responderOf) {
      responderOf = active;
      if (active) bridges.get(active)?.bridge.installResponder();
    }
  };
  sync();
  const unsubscribe = deps.chat.subscribe(sync);
  return () => {
    unsubscribe();
    for (const entry of bridges.values()) {
      entry.stop?.();
      entry.bridge.dispose();
    }
    bridges.clear();
  };
}
