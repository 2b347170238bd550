// The chat turn runtime: one live chat per session whose transport runs each turn in the back
// end (the native agent, or an outside ACP agent), maps the turn's events onto the chat's
// stream, answers the interface tools the back end asks for, raises approvals, classifies
// errors (retrying the transient ones), and carries stop, steer, compaction, child sessions
// and the message operations (delete, clear, revert, edit, regenerate).
import { Chat } from "@ai-sdk/react";
import { lastAssistantMessageIsCompleteWithApprovalResponses, type ChatTransport, type UIMessageChunk } from "ai";
import type { StoreApi } from "zustand";

import { now } from "../../../../platform/clock";
import { reconcileSoon } from "../../../mcp";
import { BACKGROUND_MS, frameBatch } from "./frameBatch";
import { getGlobalWorkspace, loadGlobalWorkspace } from "../../../../platform/globalWorkspace";
import { isNativeHarnessAvailable } from "../../../../platform/native/bridge";
import { native } from "../../../../platform/native/native";
import { buildHandoffPrompt, formatProviderError, isPlatformLimitError, PLATFORM_LIMIT_DETAIL, PLATFORM_LIMIT_TITLE, retryDecision } from "../providerErrors";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import type { Settings } from "../../../../platform/settings/schema";
import { useSpacesStore } from "../../../../workspace/spaces/spacesStore";
import { contextLimitFor, providerNeedsKey } from "../models/catalogue";
import { getAccountToken } from "../models/keys";
import { DesktopToolExecutor } from "../tools/DesktopToolExecutor";
import { toolStepLabel } from "../tools/stepLabels";
import { usePendingApprovalsStore } from "../permissions/permissionRequestsStore";
import { getNextBestModelExcluding, laneModelsFor, markRateLimited, selectAutoModel, selectMaxModel } from "../router/router";
import type { ChatStore } from "../store";
import type { LiveChatRegistry } from "../store/liveChats";
import type { ChildAnswer, ChildSessionApi } from "../store/run";
import { useTodosStore, type TodoItem } from "../store/todos";
import { asMessages } from "../store/sessions";
import { ETERNAL_SESSION_ID, isGlobalSession, type LiveChat, type PageMessage } from "../store/types";
import {
  classifyTurnError,
  childFailureCode,
  FOLLOW_UP_REQUIRED,
  innerErrorMessage,
  NO_HOST_ERROR,
  rateLimitText,
  retryDelayMs,
  retryingText,
  signInError,
  STEER_NEEDS_DESKTOP,
  STOPPED_BEFORE_RETRY,
} from "./errors";
import { ACP_DIALECT, mapNativeEvent, nativeDialect, type TurnHooks, type UiToolRequest } from "./nativeEvents";
import {
  acpAgentOf,
  apiKeyFor,
  buildTurnRequest,
  effectiveModelId,
  localSettingsOf,
  providerKeyMap,
  resolveProvider,
  spaceLessRoots,
  textOf,
  turnPermissionMode,
  type BotTurnSettings,
  type HarnessStartTurnRequest,
  type KeyInputs,
} from "./request";
import { EventTail } from "./eventTail";
export { TURN_TAIL_QUIET_MS } from "./eventTail";
import { TurnWriter } from "./turnWriter";
import { beginMutationTurn, rollbackMutationTurn } from "../journal/mutationJournal";
import { useTurnVersionsStore } from "../journal/turnVersions";
import { errorText } from "../../../../platform/strings";
import { announceGitChange } from "../../../../workspace/gitChanges";

export type SteerResult =
  { status: "sent"; sessionId: string; via: "http" } | { status: "turn-ended" } | { status: "no-session" } | { status: "failed"; message: string };
export type CompactionResult =
  { status: "accepted"; sessionId: string } | { status: "skipped"; reason: string } | { status: "no-session" } | { status: "failed"; message: string };
// The back end's own word when a compaction that was asked for had nothing to do.
export const NOTHING_TO_COMPACT = "the conversation is too short to compact yet";
export type ChildOpResult = { status: "ok"; [key: string]: unknown } | { status: "no-session" } | { status: "failed"; code: string; message: string };
export interface ChildSessionInterface {
  list(): Promise<ChildOpResult>;
  load(childId: string): Promise<ChildOpResult>;
  followUp(childId: string, message: string, options?: { apiKey?: string }): Promise<ChildOpResult>;
  cancel(childId: string): Promise<ChildOpResult>;
}
export interface SnapshotAnnotation {
  type: "snapshot";
  hash: string;
  turnId?: string;
}
export interface TtftRecord {
  kind: "reasoning" | "text";
  modelId: string;
  preSendMs: number;
  harnessToFirstTokenMs: number;
  totalTtftMs: number;
}

declare global {
  interface Window {
    __torvanelLastTtft?: TtftRecord;
  }
}

const NO_SESSION_API: ChildSessionInterface = {
  list: async () => ({ status: "no-session" }),
  load: async () => ({ status: "no-session" }),
  followUp: async () => ({ status: "no-session" }),
  cancel: async () => ({ status: "no-session" }),
};

const quiet = (p: Promise<unknown>) => void p.catch(() => undefined);
const clockMs = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

// Message changes reach subscribers at most once per painted frame while the page is visible
// (at most every MESSAGE_NOTIFY_MS while hidden); status changes at once. A subscriber reads
// the chat's messages when told, so a coalesced notice loses nothing.
export const MESSAGE_NOTIFY_MS = BACKGROUND_MS;

// The AI SDK's chat with a subscription the session store and the run bridge use.
export class SessionChat extends Chat<PageMessage> implements LiveChat {
  constructor(init: ConstructorParameters<typeof Chat<PageMessage>>[0]) {
    super(init);
    // The SDK lists a new reply as the very object its stream goes on changing in place, and
    // copies it only on later updates. A view that kept that first object as its props would
    // compare it, changed, with each copy and find them alike, so a tool row could stay at
    // its first state for good. The list gets a copy from the start.
    const state = this.state;
    const push = state.pushMessage;
    state.pushMessage = (message) => push(state.snapshot(message));
  }

  subscribe(listener: () => void): () => void {
    const messagesChanged = frameBatch(listener);
    const offMessages = this["~registerMessagesCallback"](messagesChanged);
    const offStatus = this["~registerStatusCallback"](listener);
    const offError = this["~registerErrorCallback"](listener);
    return () => {
      messagesChanged.cancel();
      offMessages();
      offStatus();
      offError();
    };
  }
}

interface ChatSide {
  attempts: number;
  lastKind: "native" | "acp";
  acp: AcpAgentTurns | null;
  // The error text a turn's stream already worded, so it is not worded twice.
  worded: string | null;
  // The catalogue id the last native turn ran on. The stream reports the provider's own model
  // name, which the router's rate-limit marks and fallback choice do not know.
  modelId: string | null;
  // The snapshot a rerun of a kept prompt started from: its review holds what the rerun changed,
  // not again what the user already kept from the run before. The prompt's own snapshot stays
  // what a revert goes back to.
  reviewBase: string | null;
}

// Later owners plug in here; until then each answers nothing.
export interface RuntimeSeams {
  bot(botId: string): BotTurnSettings | null;
  systemPromptPieces(sessionId: string, prompt: string): Promise<Array<string | null>>;
  memoryAfterTurn(sessionId: string): void;
  projectRoots(): Array<string | null>;
  // A native turn in a project ended without error; `hash` is the snapshot taken before it.
  turnChangedFiles(run: { sessionId: string; hash: string; workspace: string }): void;
}

export interface RuntimeDeps {
  store: StoreApi<ChatStore>;
  registry: LiveChatRegistry;
  seams?: Partial<RuntimeSeams>;
}

type SendOptions = Parameters<ChatTransport<PageMessage>["sendMessages"]>[0];

// A readable stream of chunks written from outside; writes after the reader left are dropped.
// Consecutive deltas of one part are joined until the next frame (see frameBatch): the chat
// copies the whole message for every chunk it takes, so it takes one per frame.
// `flush` hands over the joined text at once (a stop does, so the reply keeps every piece that
// came before it).
function chunkStream(): { stream: ReadableStream<UIMessageChunk>; emit: (c: UIMessageChunk) => void; flush: () => void; close: () => void } {
  let controller!: ReadableStreamDefaultController<UIMessageChunk>;
  let closed = false;
  let pending: { type: "text-delta" | "reasoning-delta"; id: string; delta: string } | null = null;
  const stream = new ReadableStream<UIMessageChunk>({
    start: (c) => void (controller = c),
    cancel: () => void (closed = true),
  });
  const push = (chunk: UIMessageChunk) => {
    if (!closed) controller.enqueue(chunk);
  };
  const flush = () => {
    later.cancel();
    if (pending) push(pending);
    pending = null;
  };
  const later = frameBatch(flush);
  return {
    stream,
    flush,
    emit: (chunk) => {
      if (chunk.type === "text-delta" || chunk.type === "reasoning-delta") {
        if (pending && pending.type === chunk.type && pending.id === chunk.id) {
          pending.delta += chunk.delta;
          return;
        }
        flush();
        pending = { type: chunk.type, id: chunk.id, delta: chunk.delta };
        later();
        return;
      }
      flush();
      push(chunk);
    },
    close: () => {
      flush();
      if (closed) return;
      closed = true;
      try {
        controller.close();
      } catch {
        // already errored by the reader
      }
    },
  };
}

export class ChatRuntime {
  private readonly sides = new Map<string, ChatSide>();
  private readonly steerFns = new Map<string, (prompt: string) => Promise<SteerResult>>();
  private readonly invalidators = new Map<string, () => void>();
  private readonly compactors = new Map<string, () => Promise<CompactionResult>>();
  private readonly childApis = new Map<string, ChildSessionInterface>();
  private readonly retryTimers = new Map<string, ReturnType<typeof setTimeout>>();
  // The chunk stream of each session's running turn, whose joined text a stop hands over first.
  private readonly streams = new Map<string, ReturnType<typeof chunkStream>>();
  readonly rateLimitFallbacks = new Map<string, string>();

  // The catalogue id of the model a session's last native turn ran on, if any.
  rateLimitedModel(id: string): string | null {
    return this.sides.get(id)?.modelId ?? null;
  }
  private readonly seams: RuntimeSeams;

  constructor(private deps: RuntimeDeps) {
    this.seams = {
      bot: () => null,
      systemPromptPieces: async () => [],
      memoryAfterTurn: () => {},
      turnChangedFiles: () => {},
      projectRoots: () => useSpacesStore.getState().spaces.map((s) => s.root),
      ...deps.seams,
    };
  }

  // The page plugs in the owners that arrive after the runtime was made.
  plugSeams(seams: Partial<RuntimeSeams>): void {
    Object.assign(this.seams, seams);
  }

  private get state(): ChatStore {
    return this.deps.store.getState();
  }
  private prefs(): Settings {
    return usePreferencesStore.getState() as Settings;
  }
  private side(id: string): ChatSide {
    let side = this.sides.get(id);
    if (!side) {
      side = { attempts: 0, lastKind: "native", acp: null, worded: null, modelId: null, reviewBase: null };
      this.sides.set(id, side);
    }
    return side;
  }

  // ---- sessions, roots, models ----

  isSpaceLessSession(id: string): boolean {
    if (id === ETERNAL_SESSION_ID) return true;
    const session = this.state.sessions.find((s) => s.id === id);
    return session ? isGlobalSession(session) : false;
  }

  spaceLessAllowedRoots(): string[] {
    const global = getGlobalWorkspace();
    return spaceLessRoots(global ? [global.workspaceDir, global.dataDir] : [], this.seams.projectRoots());
  }

  workspaceRoot(id: string): string | null {
    if (this.isSpaceLessSession(id)) return getGlobalWorkspace()?.workspaceDir ?? null;
    const session = this.state.sessions.find((s) => s.id === id);
    return session?.worktreePath || this.state.live.getWorkspaceRoot() || null;
  }

  workingFolder(id: string): string | null {
    if (this.isSpaceLessSession(id)) return getGlobalWorkspace()?.workspaceDir ?? null;
    const session = this.state.sessions.find((s) => s.id === id);
    return session?.worktreePath || this.state.live.getCwd() || null;
  }

  private botOf(id: string): { botId?: string; bot: BotTurnSettings | null } {
    const botId = this.state.sessions.find((s) => s.id === id)?.botId;
    return { botId, bot: botId ? this.seams.bot(botId) : null };
  }

  effectiveModel(id: string): string {
    const s = this.state;
    return effectiveModelId(
      { mode: s.modelMode, selectedModelId: s.selectedModelId, sessionModel: s.sessionModel[id], botModelId: this.botOf(id).bot?.modelId },
      { auto: () => selectAutoModel(), max: () => selectMaxModel() },
    );
  }

  private keys(): KeyInputs {
    const s = this.state;
    return { apiKeys: s.apiKeys, customEndpointKeys: s.customEndpointKeys, accountToken: getAccountToken() };
  }

  // ---- live chats ----

  getOrCreateChat(id: string): SessionChat {
    const existing = this.deps.registry.chats.get(id);
    if (existing instanceof SessionChat) {
      this.state.touchChat(id, existing);
      return existing;
    }
    // Warms the router's state; its answer is not needed now.
    void Promise.resolve()
      .then(() => this.effectiveModel(id))
      .catch(() => undefined);
    const seeded = this.state.takeSeeds(id);
    const chat = new SessionChat({
      id,
      messages: seeded ?? [],
      transport: this.transportFor(id),
      sendAutomaticallyWhen: lastAssistantMessageIsCompleteWithApprovalResponses,
      onFinish: ({ isError }) => this.onFinish(id, isError),
      onError: (error) => void this.onError(id, error),
    });
    this.steerFns.set(id, (prompt) => this.nativeSteer(id, prompt));
    this.invalidators.set(id, () => quiet(native.harnessCancelSession(id)));
    this.compactors.set(id, () => this.nativeCompact(id));
    this.childApis.set(id, this.nativeChildApi(id));
    this.state.touchChat(id, chat);
    if (!seeded?.length && isNativeHarnessAvailable())
      void native
        .sessionLoadMessages(id)
        .then((loaded) => {
          const messages = asMessages(loaded);
          if (messages.length && chat.messages.length === 0) chat.messages = messages;
        })
        .catch((error) => console.error("Failed to load messages for session:", error));
    return chat;
  }

  private transportFor(id: string): ChatTransport<PageMessage> {
    return {
      sendMessages: (options) => this.sendTurn(id, options),
      reconnectToStream: async () => null,
    };
  }

  private async sendTurn(id: string, options: SendOptions): Promise<ReadableStream<UIMessageChunk>> {
    if (!isNativeHarnessAvailable()) throw new Error(NO_HOST_ERROR);
    const modelId = this.effectiveModel(id);
    const side = this.side(id);
    const agent = acpAgentOf(modelId);
    if (agent !== null) {
      if (!side.acp || side.acp.agentId !== agent) side.acp = new AcpAgentTurns(agent);
      side.lastKind = "acp";
      return side.acp.send(this, id, options);
    }
    const blocked = this.nativeTurnBlocker(modelId);
    if (blocked) throw new Error(blocked);
    side.lastKind = "native";
    return this.nativeTurn(id, modelId, options);
  }

  // Why a native turn on `modelId` cannot start (no provider, or the account's without a key
  // or sign-in); null when it can.
  nativeTurnBlocker(modelId: string): string | null {
    const provider = resolveProvider(modelId, this.prefs().customEndpoints ?? []);
    const keys = this.keys();
    if (!provider || (provider === "torvanel" && !keys.apiKeys.torvanel?.trim() && !keys.accountToken?.trim())) return signInError(modelId);
    return null;
  }

  // The back-end request of a turn of session `id` on `modelId`, as every turn of this window
  // is built: the provider, keys and local settings chosen here, the bot, the modes and the
  // turn context.
  async turnRequest(id: string, modelId: string, messages: readonly PageMessage[]): Promise<HarnessStartTurnRequest> {
    if (this.isSpaceLessSession(id)) await loadGlobalWorkspace();
    const prompt = textOf([...messages].reverse().find((m) => m.role === "user")).trim();
    let pieces: Array<string | null> = [];
    try {
      pieces = await this.seams.systemPromptPieces(id, prompt);
    } catch {
      // turn context is optional
    }
    const { botId, bot } = this.botOf(id);
    const s = this.state;
    return buildTurnRequest({
      sessionId: id,
      modelId,
      botId,
      bot,
      messages,
      workspaceRoot: this.workspaceRoot(id),
      allowedRoots: this.isSpaceLessSession(id) ? this.spaceLessAllowedRoots() : [],
      settings: this.prefs(),
      mode: s.modelMode,
      thinkingLevel: s.thinkingLevel,
      keys: this.keys(),
      systemPromptPieces: pieces,
      laneModels: laneModelsFor(s.modelMode),
    });
  }

  // ---- the native turn ----

  private async nativeTurn(id: string, modelId: string, { messages, abortSignal }: SendOptions): Promise<ReadableStream<UIMessageChunk>> {
    const sendAt = clockMs();
    const side = this.side(id);
    side.worded = null;
    side.modelId = modelId;
    const request = await this.turnRequest(id, modelId, messages);
    const out = this.liveStream(id);
    let streamAt = sendAt;
    const dialect = nativeDialect(now);
    const writer = new TurnWriter(out.emit, {
      onFirstToken: (kind) => {
        const at = clockMs();
        const preSendMs = Math.round(streamAt - sendAt);
        const harnessToFirstTokenMs = Math.round(at - streamAt);
        if (typeof window !== "undefined")
          window.__torvanelLastTtft = { kind, modelId, preSendMs, harnessToFirstTokenMs, totalTtftMs: preSendMs + harnessToFirstTokenMs };
      },
    });
    const hooks = this.turnHooks(id, modelId);
    const turnState = { turnModel: modelId, usageReported: false };
    const tail = new EventTail();
    const onAbort = () => quiet(native.harnessCancelSession(id));
    void (async () => {
      if (abortSignal?.aborted) onAbort();
      else abortSignal?.addEventListener("abort", onAbort, { once: true });
      try {
        streamAt = clockMs();
        this.state.interruptRunningSubagents(id);
        this.state.patchAgentMeta({ step: "Thinking…", stepDetail: null }, id);
        this.state.noteRunActivity(id);
        await native.harnessStartTurn(request, (event) => {
          // Every event is a sign of life; the stall watch measures the quiet since the last.
          this.state.noteRunActivity(id);
          try {
            mapNativeEvent(event, writer, hooks, turnState, dialect);
            // A finished tool may have written mcp.json.
            if ((event as { type?: unknown } | null)?.type === "tool-output-available") reconcileSoon();
          } catch (error) {
            console.error("[torvanel] turn event failed:", error);
          }
          tail.seen(writer.finished);
        });
        await tail.wait(writer.finished);
        if (!writer.finished) {
          hooks.step(null, null);
          writer.finish("stop");
        }
      } catch (error) {
        if (!writer.finished) writer.fail(hooks.word(errorText(error)));
      } finally {
        abortSignal?.removeEventListener("abort", onAbort);
        void usePendingApprovalsStore.getState().turnSettled(id);
        // Before the stream closes, so that the idle state it brings sends them next.
        this.state.returnUnappliedSteers(id);
        out.close();
      }
    })();
    return out.stream;
  }

  private turnHooks(id: string, modelId: string): TurnHooks {
    const patch = (p: Parameters<ChatStore["patchAgentMeta"]>[0]) => this.state.patchAgentMeta(p, id);
    return {
      lastModel: (model) => patch({ lastModelId: pageModelId(model, modelId) }),
      step: (label, detail) => patch({ step: label, stepDetail: detail }),
      todos: (list) => quiet(useTodosStore.getState().setTodos(id, list as TodoItem[])),
      title: (title) => {
        if (this.prefs().autoTitleChats) this.state.renameSession(id, title, { ai: true });
      },
      subagent: ({ subagentId, phase, fields, step }) => {
        const status = phase === "completed" ? "completed" : phase === "failed" || phase === "cancelled" ? "failed" : "running";
        const { tool, ...rest } = fields;
        this.state.upsertSubagent({ subagentId, status, ...(typeof tool === "string" ? { lastTool: tool } : {}), ...rest, ...(step ? { step } : {}) }, id);
      },
      team: (team) => this.state.setTeamState(id, team),
      compaction: ({ dropped, mode }) => patch({ compactionNotice: { droppedCount: dropped, trigger: "auto", manual: false, mode } }),
      compactionSkipped: (reason) => patch({ compactionSkippedNotice: { reason, manual: true, at: now() } }),
      approval: (r) =>
        void usePendingApprovalsStore.getState().raiseNative({
          sessionId: id,
          requestId: r.requestId,
          callId: r.callId,
          scope: r.scope,
          risk: r.risk,
          message: r.message,
          call: { toolName: r.toolName, input: r.input, root: this.workspaceRoot(id) },
        }),
      uiTool: (r) => void this.runUiTool(id, r),
      usage: (input, output, model) => this.reportUsage(id, input, output, pageModelId(model, modelId)),
      steered: (texts) => this.state.steerApplied(id, texts),
      word: (raw) => {
        const worded = formatProviderError(raw);
        this.side(id).worded = worded;
        return worded;
      },
      toolStep: toolStepLabel,
    };
  }

  // The counters add up over the session's turns; the run bridge records each turn's share in
  // the usage ledger. Compaction is asked for at the threshold of the model's own context.
  private reportUsage(id: string, input: number, output: number, model: string): void {
    const meta = this.state.sessionAgentMeta[id];
    const t = meta?.tokens ?? { inputTokens: 0, outputTokens: 0, cachedInputTokens: 0, reasoningTokens: 0, cacheWriteTokens: 0 };
    this.state.patchAgentMeta(
      { tokens: { ...t, inputTokens: t.inputTokens + input, outputTokens: t.outputTokens + output }, lastInputTokens: input, lastModelId: model },
      id,
    );
    const threshold = Number(this.prefs().compactionThreshold) || 0;
    if (threshold > 0 && shouldCompact(input, model, threshold, this.prefs())) void this.requestCompaction(id);
  }

  private async runUiTool(id: string, request: UiToolRequest): Promise<void> {
    const input = request.input && typeof request.input === "object" && !Array.isArray(request.input) ? (request.input as Record<string, unknown>) : {};
    const result = await DesktopToolExecutor.execute({
      tool: request.toolName,
      args: input,
      workspaceRoot: request.workspaceRoot ?? this.workspaceRoot(id),
      allowedRoots: this.isSpaceLessSession(id) ? this.spaceLessAllowedRoots() : [],
      cwd: this.workingFolder(id),
      sessionId: id,
      uiSessionId: id,
      callId: request.callId,
      permissionMode: turnPermissionMode(null, this.prefs().permissionMode),
    });
    const answer = { success: result.success, result: result.result ?? null, error: result.error ?? null };
    try {
      await native.harnessResolveUiWaiter(request.requestId, answer);
    } catch (error) {
      console.warn("[torvanel] answering an interface tool failed:", error);
    }
  }

  // ---- finish and errors ----

  private onFinish(id: string, isError: boolean): void {
    if (isError) return;
    const side = this.side(id);
    side.attempts = 0;
    this.clearRetry(id);
    this.keepLiveVersion(id);
    this.seams.memoryAfterTurn(id);
    if (side.lastKind === "native") this.reviewRun(id);
  }

  // Hands the finished run to the review with the snapshot its user message carries.
  private reviewRun(id: string): void {
    if (this.isSpaceLessSession(id)) return;
    const workspace = this.workspaceRoot(id);
    const messages = this.getOrCreateChat(id).messages;
    const lastUser = [...messages].reverse().find((m) => m.role === "user");
    const annotation = lastUser ? snapshotOf(lastUser) : null;
    const side = this.side(id);
    const hash = side.reviewBase ?? annotation?.hash ?? null;
    side.reviewBase = null;
    if (workspace && annotation && hash) this.seams.turnChangedFiles({ sessionId: id, hash, workspace });
  }

  // A turn that already has kept versions keeps its new texts as the newest one.
  private keepLiveVersion(id: string): void {
    const messages = this.getOrCreateChat(id).messages;
    const user = [...messages].reverse().find((m) => m.role === "user");
    if (user && useTurnVersionsStore.getState().versions[user.id]?.length) this.captureTurnVersion(id, user.id);
  }

  private clearRetry(id: string): void {
    const timer = this.retryTimers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.retryTimers.delete(id);
  }

  async onError(id: string, error: unknown): Promise<void> {
    const side = this.side(id);
    const message = innerErrorMessage(errorText(error));
    const worded = side.worded !== null && side.worded === message ? message : formatProviderError(message);
    side.worded = null;
    const patch = (p: Parameters<ChatStore["patchAgentMeta"]>[0]) => this.state.patchAgentMeta(p, id);
    const kind = classifyTurnError(message);
    const decision = retryDecision({ message: isPlatformLimitError(error) ? error : message, retryable: kind === "retryable", attempt: side.attempts });
    if (decision.platformLimit) {
      side.attempts = 0;
      this.clearRetry(id);
      patch({ status: "error", errorKind: "platform-limit", error: `${PLATFORM_LIMIT_TITLE}. ${PLATFORM_LIMIT_DETAIL}` });
      return;
    }
    if (kind === "rate-limit") {
      const s = this.state;
      const failing = side.modelId ?? s.selectedModelId;
      markRateLimited(failing);
      let fallback: string | null = null;
      if (s.modelMode === "auto" || s.modelMode === "max") {
        try {
          fallback = await getNextBestModelExcluding(failing, s.modelMode);
        } catch {
          fallback = null;
        }
      }
      if (fallback) this.rateLimitFallbacks.set(id, fallback);
      else this.rateLimitFallbacks.delete(id);
      patch({ status: "error", errorKind: null, error: rateLimitText(worded, message, failing, fallback) });
      return;
    }
    if (kind === "credentials" || kind === "authentication") {
      patch({ status: "error", errorKind: null, error: worded });
      return;
    }
    if (decision.retry) {
      side.attempts += 1;
      const delay = retryDelayMs(side.attempts);
      this.clearRetry(id);
      this.retryTimers.set(
        id,
        setTimeout(() => {
          this.retryTimers.delete(id);
          const chat = this.deps.registry.chats.get(id);
          if (chat instanceof SessionChat) void chat.regenerate().catch((e) => void this.onError(id, e));
        }, delay),
      );
      patch({ status: "retry", errorKind: null, error: retryingText(delay / 1000) });
      return;
    }
    patch({ status: "error", errorKind: null, error: worded });
  }

  // A deleted session's side tables and retry timer go with it.
  forget(id: string): void {
    this.clearRetry(id);
    for (const table of [this.sides, this.steerFns, this.invalidators, this.compactors, this.childApis, this.rateLimitFallbacks]) table.delete(id);
  }

  retryPending(id: string): boolean {
    return this.retryTimers.has(id);
  }

  // ---- send and stop ----

  async sendMessage(text: string): Promise<boolean> {
    const s = this.state;
    let id = s.activeSessionId;
    if (!id) id = s.homeMode && s.homeIntent === "project" ? s.newSession() : s.newGlobalChat();
    const modelId = effectiveModelId({ mode: s.modelMode, selectedModelId: s.selectedModelId }, { auto: () => selectAutoModel(), max: () => selectMaxModel() });
    const provider = resolveProvider(modelId, this.prefs().customEndpoints ?? []);
    if (provider && providerNeedsKey(provider) && !s.getActiveProviderKey()) return false;
    const chat = this.getOrCreateChat(id);
    const annotations = await this.snapshotAnnotations(id);
    const message = { role: "user", parts: [{ type: "text", text }], annotations, createdAt: now() };
    void chat.sendMessage(message as unknown as Parameters<SessionChat["sendMessage"]>[0]).catch((error) => console.error("[torvanel] sending failed:", error));
    return true;
  }

  // A turn's chunk stream, known to a stop until it closes.
  liveStream(id: string): ReturnType<typeof chunkStream> {
    const out = chunkStream();
    this.streams.set(id, out);
    const close = out.close;
    out.close = () => {
      if (this.streams.get(id) === out) this.streams.delete(id);
      close();
    };
    return out;
  }

  stopSession(id: string | null = this.state.activeSessionId): void {
    if (!id) return;
    this.clearRetry(id);
    const chat = this.deps.registry.chats.get(id);
    // Text still joined for the next frame goes in first; the chat takes it before it stops.
    const live = this.streams.get(id);
    live?.flush();
    const stop = () => void Promise.resolve(chat?.stop()).catch(() => undefined);
    if (live) setTimeout(stop, 0);
    else stop();
    const status = this.state.sessionAgentMeta[id]?.status;
    if (status === "thinking" || status === "streaming" || status === "retry") {
      if (chat instanceof SessionChat) chat.clearError();
      const stoppedMessageId = chat?.messages.at(-1)?.id ?? null;
      this.state.patchAgentMeta(
        {
          status: "idle",
          stalled: false,
          step: null,
          stepDetail: null,
          errorKind: null,
          error: status === "retry" ? STOPPED_BEFORE_RETRY : null,
          stoppedMessageId,
        },
        id,
        { skipQueueDrain: true },
      );
    }
  }

  // ---- steer and compaction ----

  private async nativeAllowed(id: string): Promise<boolean> {
    if (this.side(id).lastKind === "native") return true;
    try {
      return (await native.harnessIsSessionRunning(id)) === true;
    } catch {
      return false;
    }
  }

  async steerChatSession(id: string, prompt: string): Promise<SteerResult> {
    this.getOrCreateChat(id);
    const steer = this.steerFns.get(id);
    if (!steer) return { status: "no-session" };
    if (!(await this.nativeAllowed(id))) return { status: "failed", message: STEER_NEEDS_DESKTOP };
    return steer(prompt);
  }

  private async nativeSteer(id: string, prompt: string): Promise<SteerResult> {
    const text = prompt.trim();
    if (!text) return { status: "failed", message: "A steer prompt is required." };
    try {
      const answer = await native.harnessSteerSession(id, text);
      if (answer?.status === "sent") return { status: "sent", sessionId: id, via: "http" };
      if (answer?.status === "turn-ended") {
        this.state.patchAgentMeta({ error: null, errorKind: null, status: "idle" }, id);
        return { status: "turn-ended" };
      }
      return { status: "failed", message: answer?.message || "Steer failed." };
    } catch (error) {
      return { status: "failed", message: errorText(error) };
    }
  }

  // While a turn runs it compacts before its next model call; between turns the back end keeps
  // the request for the saved conversation's next turn, so only a chat with nothing sent yet
  // (or an outside agent's) has no session to compact.
  async requestCompaction(id: string): Promise<CompactionResult> {
    const chat = this.getOrCreateChat(id);
    const compact = this.compactors.get(id);
    if (!compact) return { status: "no-session" };
    if (!(await this.nativeAllowed(id))) {
      if (acpAgentOf(this.effectiveModel(id)) !== null) return { status: "no-session" };
      const asked = chat.messages.filter((m) => m.role === "user").length;
      if (asked === 0) return { status: "no-session" };
      if (asked < 2) return { status: "skipped", reason: NOTHING_TO_COMPACT };
    }
    return compact();
  }

  private async nativeCompact(id: string): Promise<CompactionResult> {
    try {
      return (await native.harnessCompactSession(id)) === true ? { status: "accepted", sessionId: id } : { status: "no-session" };
    } catch (error) {
      return { status: "failed", message: errorText(error) };
    }
  }

  // ---- child sessions ----

  getChildSessionApi(id: string): ChildSessionInterface {
    return this.childApis.get(id) ?? NO_SESSION_API;
  }

  private nativeChildApi(parent: string): ChildSessionInterface {
    const run = async (op: "list" | "load" | "followUp" | "cancel", key: string, call: () => Promise<unknown>): Promise<ChildOpResult> => {
      try {
        return { status: "ok", [key]: await call() };
      } catch (error) {
        const message = errorText(error);
        return { status: "failed", code: childFailureCode(message, op), message };
      }
    };
    return {
      list: () => run("list", "children", () => native.harnessListChildSessions(parent)),
      load: (childId) => run("load", "child", () => native.harnessLoadChildSession(parent, childId)),
      followUp: async (childId, message, options = {}) => {
        if (!message.trim()) return { status: "failed", code: "INVALID_REQUEST", message: FOLLOW_UP_REQUIRED };
        const modelId = this.effectiveModel(parent);
        const prefs = this.prefs();
        const provider = resolveProvider(modelId, prefs.customEndpoints ?? []);
        const keys = this.keys();
        const root = this.workspaceRoot(parent);
        const mode = this.state.modelMode;
        const request: Record<string, unknown> = {
          parentSessionId: parent,
          childId,
          message: message.trim(),
          modelId,
          allowedRoots: this.isSpaceLessSession(parent) ? this.spaceLessAllowedRoots() : [],
          permissionMode: turnPermissionMode(this.botOf(parent).bot, prefs.permissionMode),
          compactionMode: "balanced",
          localSettings: localSettingsOf(prefs),
          providerKeys: providerKeyMap(keys),
          lanePolicy: mode === "auto" || mode === "max" ? mode : "inherit",
          laneModels: laneModelsFor(mode),
        };
        if (provider) request.provider = provider;
        if (root) request.workspaceRoot = root;
        const key = options.apiKey?.trim() || apiKeyFor(provider, modelId, keys);
        if (key) request.apiKeyOverride = key;
        return run("followUp", "result", () => native.harnessFollowUpChildSession(request));
      },
      cancel: (childId) => run("cancel", "result", () => native.harnessCancelChildSession(parent, childId)),
    };
  }

  // The run slice's sub-agent operations go to the active session's child sessions.
  childApiForRunSlice(): ChildSessionApi {
    const adapt = (r: ChildOpResult): ChildAnswer | null => {
      if (r.status === "no-session") return null;
      if (r.status === "failed") return { ok: false, error: r.message };
      const child = (r.child ?? r.result) as ChildAnswer extends { child?: infer C } ? C : never;
      return child && typeof child === "object" ? { ok: true, child } : { ok: true };
    };
    const api = () => this.getChildSessionApi(this.state.activeSessionId ?? "");
    return {
      load: async (childId) => adapt(await api().load(childId)),
      followUp: async (childId, message) => adapt(await api().followUp(childId, message)),
      cancel: async (childId) => adapt(await api().cancel(childId)),
    };
  }

  // ---- message operations ----

  private invalidate(id: string): void {
    this.invalidators.get(id)?.();
  }

  deleteMessage(id: string, messageId: string): boolean {
    const chat = this.getOrCreateChat(id);
    const kept = chat.messages.filter((m) => m.id !== messageId);
    if (kept.length === chat.messages.length) return false;
    chat.messages = kept;
    this.invalidate(id);
    this.state.persistMessages(id, kept);
    return true;
  }

  async clearSessionMessages(id: string): Promise<void> {
    const chat = this.getOrCreateChat(id);
    chat.messages = [];
    this.invalidate(id);
    try {
      await native.sessionSaveMessages(id, []);
    } catch (error) {
      console.error("[torvanel] clearing messages failed:", error);
    }
  }

  async revertToMessage(id: string, messageId: string, options: { restoreCode?: boolean } = {}): Promise<boolean> {
    const chat = this.getOrCreateChat(id);
    const index = chat.messages.findIndex((m) => m.id === messageId);
    const message = chat.messages[index];
    if (!message || message.role !== "user") return false;
    if (chat.status === "submitted" || chat.status === "streaming") await chat.stop();
    const annotation = snapshotOf(message);
    if (annotation && options.restoreCode !== false && !this.isSpaceLessSession(id)) {
      const root = this.workspaceRoot(id);
      if (root)
        try {
          await native.gitSnapshotRestore(root, annotation.hash);
        } catch (error) {
          console.error("[torvanel] restoring the snapshot failed:", error);
        }
    }
    if (annotation?.turnId && options.restoreCode !== false) {
      const result = await rollbackMutationTurn(id, annotation.turnId);
      if (result.errors.length) console.warn("[torvanel] rolling back the turn left files:", result.errors);
    }
    if (annotation && options.restoreCode !== false) {
      // The restored files change what the source control and diff views show.
      const root = this.workspaceRoot(id);
      if (root) announceGitChange(root);
    }
    chat.messages = chat.messages.slice(0, index);
    this.invalidate(id);
    this.state.persistMessages(id, chat.messages);
    await this.state.flushPersist(id);
    const at = now();
    let images = 0;
    const attachments = (message.parts ?? [])
      .filter((p) => p.type === "file" && typeof (p as { url?: unknown }).url === "string")
      .map((p, i) => {
        const f = p as { url: string; filename?: string; name?: string; mediaType?: string };
        return {
          id: `rev-att-${at}-${i}`,
          name: f.filename || f.name || `image-${++images}.png`,
          kind: "image",
          url: f.url,
          mediaType: f.mediaType || "image/png",
        };
      });
    this.state.focusInput(textOf(message), attachments);
    return true;
  }

  // Keeps the texts of a turn (its user message and the answer that followed) before an edit
  // or a regeneration replaces them; the turn is keyed by its user message.
  captureTurnVersion(id: string, messageId: string): boolean {
    const messages = this.getOrCreateChat(id).messages;
    let index = messages.findIndex((m) => m.id === messageId);
    if (index < 0) return false;
    while (index > 0 && messages[index].role !== "user") index -= 1;
    const user = messages[index];
    if (user.role !== "user") return false;
    const answer = messages.slice(index + 1).find((m) => m.role === "assistant");
    const assistantText = answer ? textOf(answer) : "";
    if (!assistantText.trim()) return false;
    useTurnVersionsStore.getState().upsert(user.id, { userText: textOf(user), assistantText, createdAt: now() });
    return true;
  }

  async editMessage(id: string, messageId: string, text: string): Promise<boolean> {
    try {
      const chat = this.getOrCreateChat(id);
      const message = chat.messages.find((m) => m.id === messageId);
      if (!message || message.role !== "user") return false;
      this.captureTurnVersion(id, messageId);
      this.invalidate(id);
      void chat
        .sendMessage({ ...message, parts: [{ type: "text", text }], messageId } as PageMessage & { messageId: string })
        .catch((error) => console.error("[torvanel] editing failed:", error));
      return true;
    } catch (error) {
      console.error("[torvanel] editing failed:", error);
      return false;
    }
  }

  async regenerateMessage(id: string, messageId: string): Promise<boolean> {
    const chat = this.getOrCreateChat(id);
    if (!chat.messages.some((m) => m.id === messageId)) return false;
    this.captureTurnVersion(id, messageId);
    this.invalidate(id);
    this.side(id).reviewBase = (await this.snapshotHash(id)) ?? null;
    void chat.regenerate({ messageId }).catch((error) => console.error("[torvanel] regenerating failed:", error));
    return true;
  }

  // A snapshot of the project before each turn that starts in one.
  async snapshotAnnotations(id: string): Promise<SnapshotAnnotation[]> {
    // A new prompt is reviewed against its own snapshot, whatever a rerun before it left.
    this.side(id).reviewBase = null;
    const hash = await this.snapshotHash(id);
    return hash ? [{ type: "snapshot", hash, turnId: beginMutationTurn(id) }] : [];
  }

  // The project's snapshot as it is now; null outside a project or when none could be taken.
  private async snapshotHash(id: string): Promise<string | null> {
    if (this.isSpaceLessSession(id)) return null;
    const root = this.workspaceRoot(id);
    if (!root) return null;
    try {
      return (await native.gitSnapshotTrack(root)) || null;
    } catch (error) {
      console.warn("Failed to take snapshot:", error);
      return null;
    }
  }

  // ---- ACP helpers ----

  acpPermissionMode(): string {
    return turnPermissionMode(null, this.prefs().permissionMode);
  }
  patchMeta(id: string, p: Parameters<ChatStore["patchAgentMeta"]>[0]): void {
    this.state.patchAgentMeta(p, id);
  }
}

export function shouldCompact(inputTokens: number, modelId: string, thresholdPercent: number, prefs: Pick<Settings, "customEndpoints">): boolean {
  const limit = contextLimitFor(modelId, { customEndpoints: prefs.customEndpoints });
  return inputTokens >= (limit * thresholdPercent) / 100;
}

export function snapshotOf(message: PageMessage): SnapshotAnnotation | null {
  const list = (message as { annotations?: unknown }).annotations;
  if (!Array.isArray(list)) return null;
  const found = list.find(
    (a) => a && typeof a === "object" && (a as { type?: unknown }).type === "snapshot" && typeof (a as { hash?: unknown }).hash === "string",
  );
  return (found as SnapshotAnnotation | undefined) ?? null;
}

// ---- the ACP transport ----

// The events an ACP turn maps like the native ones; the rest are the native agent's own.
const ACP_EVENTS: ReadonlySet<string> = new Set([
  "text-delta",
  "reasoning-delta",
  "tool-input-available",
  "tool-output-available",
  "tool-output-error",
  "todos-updated",
  "finish",
  "session.cancelled",
  "error",
]);

// The back end names the model as its provider does ("qwen3" for "ollama:qwen3"); the page's
// id of the turn's model is kept for that one, and any other name (a fallback's) as it came.
export function pageModelId(reported: string, turnModel: string): string {
  if (!reported) return turnModel;
  if (reported === turnModel) return turnModel;
  const colon = turnModel.indexOf(":");
  return colon >= 0 && turnModel.slice(colon + 1) === reported ? turnModel : reported;
}

function acpHooks(id: string, step: (label: string | null, detail: string | null) => void): TurnHooks {
  const none = () => {};
  return {
    lastModel: none,
    step,
    todos: (list) => quiet(useTodosStore.getState().setTodos(id, list as TodoItem[])),
    title: none,
    subagent: none,
    team: none,
    compaction: none,
    compactionSkipped: none,
    approval: none,
    uiTool: none,
    usage: none,
    steered: none,
    word: (raw) => formatProviderError(raw),
    toolStep: toolStepLabel,
  };
}

// Turns on one outside agent; the agent's own session id carries over from turn to turn.
export class AcpAgentTurns {
  acpSessionId: string | null = null;
  constructor(readonly agentId: string) {}

  async send(rt: ChatRuntime, id: string, { messages, abortSignal }: SendOptions): Promise<ReadableStream<UIMessageChunk>> {
    let lastUser = -1;
    for (let i = messages.length - 1; i >= 0; i--)
      if (messages[i].role === "user") {
        lastUser = i;
        break;
      }
    const prompt = lastUser >= 0 ? textOf({ ...messages[lastUser], content: undefined } as PageMessage).trim() : "";
    const earlier = messages.filter((_, i) => i !== lastUser);
    const handoff = earlier.length ? buildHandoffPrompt(earlier, { agentLabel: this.agentId }) : null;
    const text = handoff ? `${handoff}\n\n---\n\n${prompt}` : prompt;
    const out = rt.liveStream(id);
    const writer = new TurnWriter(out.emit, {});
    const step = (label: string | null, detail: string | null) => rt.patchMeta(id, { step: label, stepDetail: detail });
    const hooks = acpHooks(id, step);
    const tail = new EventTail();
    let cancelWanted = false;
    const cancel = () => {
      if (this.acpSessionId) quiet(native.acpCancelTurn(id, this.agentId, this.acpSessionId));
      else cancelWanted = true;
    };
    const request: Record<string, unknown> = {
      sessionId: id,
      agentId: this.agentId,
      prompt: text,
      workspaceRoot: rt.workspaceRoot(id),
      permissionMode: rt.acpPermissionMode(),
    };
    if (this.acpSessionId) request.acpSessionId = this.acpSessionId;
    void (async () => {
      if (abortSignal?.aborted) cancel();
      else abortSignal?.addEventListener("abort", cancel, { once: true });
      step("ACP", this.agentId);
      try {
        // The agent's session id, for the next turn.
        const result = await native.acpStartTurn(request, (raw) => {
          const e = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
          this.onEvent(e, writer, id, hooks, () => {
            if (cancelWanted && this.acpSessionId) {
              cancelWanted = false;
              quiet(native.acpCancelTurn(id, this.agentId, this.acpSessionId));
            }
          });
          tail.seen(writer.finished);
        });
        await tail.wait(writer.finished);
        if (result) this.acpSessionId = result;
        if (!writer.finished) {
          step(null, null);
          writer.finish("stop");
        }
      } catch (error) {
        if (!writer.finished) writer.fail(formatProviderError(errorText(error)));
      } finally {
        abortSignal?.removeEventListener("abort", cancel);
        out.close();
      }
    })();
    return out.stream;
  }

  private onEvent(e: Record<string, unknown>, w: TurnWriter, id: string, hooks: TurnHooks, sessionKnown: () => void): void {
    const requestId = typeof e.requestId === "string" && e.requestId ? e.requestId : null;
    if (e.type === "acp-session-ready") {
      if (typeof e.acpSessionId === "string" && e.acpSessionId) {
        this.acpSessionId = e.acpSessionId;
        sessionKnown();
      }
    } else if (e.type === "acp-permission-request") {
      if (requestId)
        usePendingApprovalsStore.getState().raiseAcp({
          sessionId: id,
          requestId,
          target: typeof e.target === "string" ? e.target : null,
          agentId: this.agentId,
          message: typeof e.message === "string" && e.message ? e.message : "Allow ACP action?",
        });
    } else if (ACP_EVENTS.has(String(e.type))) {
      mapNativeEvent(e, w, hooks, { turnModel: "", usageReported: true }, ACP_DIALECT);
    }
  }
}
