// The chat column: the transcript of one session drawn through a virtualiser (only the rows in
// view and a small overscan are mounted), the live state of its turn (working indicator, stall
// notice, step-limit card, error cards with retry and fallback), turn navigation, edit and
// revert of user messages, and the composer pinned under it.
import { useVirtualizer } from "@tanstack/react-virtual";
import { motion } from "motion/react";
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";

import { messageMeta } from "../engine/messageMeta";
import { turnKeys, useViewedVersion, VersionNav } from "./TurnVersions";
import { editMessage, getOrCreateChat, regenerateMessage, revertToMessage, stopSession } from "../engine/runtime";
import { useChatMessages, useChatSelector } from "../engine/runtime/useChatMessages";
import { steerText } from "../engine/runtime/request";
import { useChatStore } from "../engine/store";
import { usePendingApprovalsStore } from "../engine/permissions/permissionRequestsStore";
import { useAskUserStore } from "../engine/permissions/askUserStore";
import { catalogueEntry } from "../engine/models/catalogue";
import { getNextBestModelExcluding } from "../engine/router/router";
import type { PageMessage } from "../engine/store/types";
import { now } from "../../../platform/clock";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { AiComposerProvider, ComposerView, isBusyStatus, submitPromptDirect } from "../composer/Composer";
import { SafeMarkdown, SkimContext } from "../../../kit/markdown/SafeMarkdown";
import { replyText } from "../../../kit/markdown/sampleReply";
import { lastAtOrBefore } from "../../../kit/bisect";
import { ChangedFilesCard, ChatCards, ToolSegment } from "../cards/ChatCards";
import { TraceChain } from "../tool-cards/TraceChain";
import { chainSegments } from "../tool-cards/traceChain";
import {
  barInView,
  barScale,
  barWindow,
  compactionText,
  CONTINUE_PROMPT,
  elapsedText,
  estimateRowHeight,
  extractPlan,
  foldAt,
  hasSnapshot,
  measuredDuration,
  modelBefore,
  modelChanges,
  modelLabel,
  planCount,
  processLabel,
  processMeta,
  reasoningLabel,
  reasoningMs,
  replyDuration,
  restoreText,
  revealStep,
  segmentParts,
  STALL_CHECK_MS,
  STALL_MS,
  STALL_TEXT,
  stepCap,
  textOfMessage,
  textSize,
  isToolPart,
  toolName,
  turnLabel,
  TURN_BAR_PX,
  userMessageView,
  windowStart,
  followsAfterScroll,
  type Segment,
} from "./rules";
import { openSettingsTab } from "../../../workspace/tabs/openers";
import { turnStartedAt } from "./turnClock";
import { useSteppedOverscan } from "./useSteppedOverscan";
import "./transcript.css";
import { Icon } from "../../../kit/icons";
import { FloatingLayer } from "../../../kit/controls/FloatingLayer";

// At most this many frames are spent settling a jumped-to turn under the top.
const JUMP_FRAMES_MAX = 120;
// A jumped-to message sits this far under the top of the view.
const JUMP_GAP_PX = 16;

// Power3.out and power2.out as cubic-bezier curves.
const POWER3_OUT = [0.215, 0.61, 0.355, 1] as const;
const POWER2_OUT = [0.25, 0.46, 0.45, 0.94] as const;
const OVERSCAN = 4;
// The "Load earlier messages" bar sits in the list's leading padding, not in a row: the row
// at the top of the view is then always a message, and that is the one the virtualiser keeps
// in place when earlier rows come in above it.
const OLDER_BAR_PX = 44;

type Part = Record<string, unknown> & { type: string };
const partsOf = (m: PageMessage) => (Array.isArray(m.parts) ? (m.parts as Part[]) : []);

// The chat hands over every update as a fresh message whose parts are shallow copies: a part
// that did not change keeps each of its fields, so settled parts are told apart by those and
// their rows are not drawn again for a delta of another part.
function samePart(a: Part, b: Part): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}
const sameParts = (a: readonly Part[], b: readonly Part[]) => a.length === b.length && a.every((p, i) => samePart(p, b[i]));

// ---- per-message records kept in memory: timing and the model that answered ----

interface Timing {
  seenAt: number;
  startedAt: number | null;
  endedAt: number | null;
}
const timings = new Map<string, Timing>();
const timingOf = (id: string) => {
  let t = timings.get(id);
  if (!t) timings.set(id, (t = { seenAt: now(), startedAt: null, endedAt: null }));
  return t;
};

function messageTime(message: PageMessage): number {
  const created = (message as { createdAt?: unknown }).createdAt;
  const at = typeof created === "number" ? created : typeof created === "string" ? Date.parse(created) : NaN;
  return Number.isFinite(at) ? at : timingOf(message.id).seenAt;
}

// A streaming reply's start and end, and the model the run names while it streams.
function useReplyRecord(message: PageMessage, streaming: boolean, sessionId: string): Timing {
  const timing = timingOf(message.id);
  const model = useStore(useChatStore, (s) => (streaming ? s.sessionAgentMeta[sessionId]?.lastModelId : null));
  if (streaming && timing.startedAt === null) timing.startedAt = now();
  if (!streaming && timing.startedAt !== null && timing.endedAt === null) timing.endedAt = now();
  if (streaming && model) messageMeta.set(message.id, model);
  return timing;
}

// One formatter for every row: toLocaleTimeString builds a new one per call.
const CLOCK = new Intl.DateTimeFormat([], { hour: "2-digit", minute: "2-digit" });
const clockTime = (ms: number) => CLOCK.format(ms);

// ---- streaming reveal ----

function useReveal(text: string, streaming: boolean): string {
  const [shown, setShown] = useState(streaming ? 0 : text.length);
  const target = useRef(text);
  target.current = text;
  useEffect(() => {
    if (!streaming) return setShown(text.length);
    let frame = 0;
    const tick = () => {
      setShown((n) => revealStep(target.current, n));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [streaming, text.length]);
  return streaming ? text.slice(0, shown) : text;
}

// A very long reply is drawn folded until the user asks for all of it.
function useFold(text: string): { shown: string; folded: boolean; showAll(): void } {
  const [all, setAll] = useState(false);
  const at = all ? null : foldAt(text);
  return { shown: at === null ? text : text.slice(0, at), folded: at !== null, showAll: () => setAll(true) };
}

const ReplyText = memo(function ReplyText({ text, streaming }: { text: string; streaming: boolean }) {
  const fold = useFold(useReveal(text, streaming));
  if (!fold.folded) return <ReplyBody text={fold.shown} streaming={streaming} />;
  return (
    <>
      <ReplyBody text={fold.shown} streaming={false} />
      <div className="tv-fold" data-fold>
        <button type="button" onClick={fold.showAll}>
          Show all
        </button>
      </div>
    </>
  );
});

function ReplyBody({ text: shown, streaming }: { text: string; streaming: boolean }) {
  const [planOpen, setPlanOpen] = useState(true);
  const plan = streaming ? null : extractPlan(shown);
  if (!plan) return <SafeMarkdown externalLinks="modifier" text={shown} streaming={streaming} />;
  return (
    <>
      {plan.before && <SafeMarkdown externalLinks="modifier" text={plan.before} />}
      <div className="tv-plan" data-plan>
        <div className="tv-plan-head">
          Plan <span>{planCount(plan.steps.length)}</span>
          <button type="button" className="tv-plan-toggle" aria-label="Toggle plan" aria-expanded={planOpen} onClick={() => setPlanOpen((o) => !o)}>
            <Icon name={planOpen ? "chevron-up" : "chevron-down"} />
          </button>
        </div>
        {planOpen && (
          <ol aria-label="Build plan">
            {plan.steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        )}
      </div>
      {plan.after && <SafeMarkdown externalLinks="modifier" text={plan.after} />}
    </>
  );
}

const Reasoning = memo(function Reasoning({
  text,
  streaming,
  forceOpen,
  ms = null,
}: {
  text: string;
  streaming: boolean;
  forceOpen?: boolean;
  ms?: number | null;
}) {
  const [open, setOpen] = useState(streaming || !!forceOpen);
  const closedOnce = useRef(false);
  useEffect(() => {
    if (streaming) return setOpen(true);
    if (forceOpen || closedOnce.current) return;
    const timer = setTimeout(() => ((closedOnce.current = true), setOpen(false)), 1000);
    return () => clearTimeout(timer);
  }, [streaming, forceOpen]);
  return (
    <details className="tv-reasoning" open={open} data-reasoning onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary>{reasoningLabel(streaming, ms)}</summary>
      <div className="tv-reasoning-text">{text}</div>
    </details>
  );
});

const ToolRow = memo(
  function ToolRow({ part }: { part: Part }) {
    return <ToolSegment part={part} />;
  },
  (a, b) => samePart(a.part, b.part),
);

// When each live process segment was first drawn, by its first part: a row scrolled out of the
// virtualised list and back keeps counting from its start.
const processStarts = new Map<string, number>();
function useProcessClock(key: string, live: boolean): number {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!live) return void processStarts.delete(key);
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [key, live]);
  if (!live) return 0;
  let at = processStarts.get(key);
  if (at === undefined) processStarts.set(key, (at = now()));
  return now() - at;
}

// Whether a call of these parts waits for the user's approval: asked in the part itself, or by
// the back end holding the call until the permission card is answered.
function useWaitsForApproval(parts: Part[]): boolean {
  const held = useStore(usePendingApprovalsStore, (s) => {
    const calls = new Set(Object.values(s.pending).map((p) => p.callId));
    return parts.some((p) => typeof p.toolCallId === "string" && calls.has(p.toolCallId));
  });
  return held || parts.some((p) => p.state === "approval-requested");
}

const ProcessRow = memo(
  function ProcessRow({ parts, streaming, live, stopped }: { parts: Part[]; streaming: boolean; live: boolean; stopped: boolean }) {
    const failed = parts.filter((p) => p.state === "output-error").length;
    const blocked = useWaitsForApproval(parts);
    const elapsedMs = useProcessClock(String(parts[0]?.toolCallId ?? parts[0]?.id ?? ""), live && !blocked);
    const meta = processMeta({ live, elapsedMs, failed, blocked, stopped });
    const skim = useContext(SkimContext);
    const drawn = useRef(false);
    const steps = parts.every((p) => p.type === "reasoning") ? null : chainSegments(parts);
    // Closed, its steps are not seen: while the list flies past they are left out.
    if (!drawn.current && skim && !failed && steps)
      return (
        <details className="tv-process" data-process>
          <summary>
            {processLabel(parts, streaming)} <span className="tv-meta">{meta}</span>
          </summary>
        </details>
      );
    drawn.current = true;
    if (!steps) return <Reasoning text={parts.map((p) => String(p.text ?? "")).join("\n\n")} streaming={streaming} ms={reasoningMs(parts)} />;
    return (
      <details className="tv-process" data-process data-blocked={blocked || undefined} open={failed > 0 && !blocked}>
        {/* A call waiting for approval is answered on its card below, not inside the row. */}
        <summary onClick={(e) => blocked && e.preventDefault()}>
          {processLabel(parts, streaming)}{" "}
          <span className="tv-meta" data-process-meta>
            {meta}
          </span>
        </summary>
        {steps.map((seg) => {
          if (seg.kind === "chain") return <TraceChain key={`chain-${seg.at}`} parts={seg.parts} />;
          const p = seg.part;
          if (p.type === "reasoning") return <Reasoning key={seg.at} text={String(p.text ?? "")} streaming={false} ms={reasoningMs([p])} />;
          if (p.type === "text") return <SafeMarkdown externalLinks="modifier" key={seg.at} text={String(p.text ?? "")} />;
          return toolName(p) === "run_subagent" ? null : <ToolRow key={seg.at} part={p} />;
        })}
      </details>
    );
  },
  (a, b) => a.streaming === b.streaming && a.live === b.live && a.stopped === b.stopped && sameParts(a.parts, b.parts),
);

// A record that must not change (a sub-agent's transcript): no edit, revert, retry or send.
const ReadOnlyTranscript = createContext(false);

const AssistantMessage = memo(function AssistantMessage({
  message,
  streaming,
  isLast,
  sessionId,
  turnKey,
}: {
  message: PageMessage;
  streaming: boolean;
  isLast: boolean;
  sessionId: string;
  turnKey: string | null;
}) {
  const showThinking = usePreferencesStore((s) => s.showAgentThinking);
  const readOnly = useContext(ReadOnlyTranscript);
  const viewed = useViewedVersion(streaming ? null : turnKey);
  const parts = partsOf(message);
  const hasText = parts.some((p) => p.type === "text" && String(p.text ?? "").trim());
  const segments: Segment[] = segmentParts(parts);
  const lastProcess = segments.map((seg) => seg.kind).lastIndexOf("process");
  const [copied, setCopied] = useState(false);
  const timing = useReplyRecord(message, streaming, sessionId);
  const stopped = useStore(useChatStore, (s) => !streaming && s.sessionAgentMeta[sessionId]?.stoppedMessageId === message.id);
  return (
    <div className="tv-assistant" data-viewed-version={viewed.shown ? viewed.index + 1 : undefined}>
      {viewed.shown && <ReplyText text={viewed.shown.assistantText} streaming={false} />}
      {!viewed.shown &&
        segments.map((seg, i) => {
          if (seg.kind === "process")
            return <ProcessRow key={i} parts={seg.parts} streaming={streaming} live={streaming && i === lastProcess} stopped={stopped && i === lastProcess} />;
          const p = seg.part;
          if (p.type === "text") return <ReplyText key={i} text={String(p.text ?? "")} streaming={streaming && i === segments.length - 1} />;
          if (p.type === "reasoning") {
            if (showThinking) return <Reasoning key={i} text={String(p.text ?? "")} streaming={streaming} ms={reasoningMs([p])} />;
            if (streaming || hasText) return null;
            return <Reasoning key={i} text={String(p.text ?? "")} streaming={false} forceOpen ms={reasoningMs([p])} />;
          }
          if (p.type === "file") return null;
          if (isToolPart(p)) return toolName(p) === "run_subagent" ? null : <ToolRow key={i} part={p} />;
          const steer = steerText(p);
          if (steer !== null)
            return (
              <div key={i} className="tv-steer" data-steer-text>
                <div className="tv-user">{steer}</div>
              </div>
            );
          return null;
        })}
      {!streaming && <ChangedFilesCard parts={parts} />}
      {!streaming && (
        <div className="tv-footer">
          <button
            aria-label="Copy response"
            onClick={() => {
              void navigator.clipboard
                ?.writeText(
                  parts
                    .filter((p) => p.type === "text")
                    .map((p) => String(p.text))
                    .join("\n\n"),
                )
                .catch(() => undefined);
              setCopied(true);
              setTimeout(() => setCopied(false), 2000);
            }}
          >
            {copied ? "Copied!" : "Copy"}
          </button>
          {isLast && !readOnly && <button onClick={() => void regenerateMessage(sessionId, message.id)}>Try again</button>}
          {turnKey && <VersionNav turnKey={turnKey} viewed={viewed} />}
          {stopped && (
            <span className="tv-stopped" data-stopped role="status">
              Stopped
            </span>
          )}
          <span className="tv-footer-meta" data-reply-meta>
            {timing.startedAt !== null && <span data-reply-duration>{replyDuration(measuredDuration(timing.startedAt, timing.endedAt, now()))}</span>}
            <span data-reply-time>{clockTime(messageTime(message))}</span>
          </span>
        </div>
      )}
    </div>
  );
});

// Frames over which the restore question keeps itself in view while the rows around it are measured.
const RESTORE_SETTLE_FRAMES = 3;

function RestoreDialog({ message, later, onClose, sessionId }: { message: PageMessage; later: number; onClose(): void; sessionId: string }) {
  const snapshot = hasSnapshot(message);
  const [restoreCode, setRestoreCode] = useState(true);
  // The transcript keeps its end in place when a row grows, so the question opening under its
  // message pushes that message up and can leave its buttons out of view: it brings itself into
  // view once the transcript has settled the change in height.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let frame = 0;
    let left = RESTORE_SETTLE_FRAMES;
    const reveal = () => {
      box.current?.scrollIntoView({ block: "nearest" });
      if (--left > 0) frame = requestAnimationFrame(reveal);
    };
    frame = requestAnimationFrame(reveal);
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div ref={box} className="tv-restore" role="dialog" aria-label="Restore this checkpoint?" data-restore-dialog>
      <h3>Restore this checkpoint?</h3>
      <p>{restoreText(message, later)}</p>
      {snapshot && (
        <label>
          <input type="checkbox" checked={restoreCode} onChange={(e) => setRestoreCode(e.target.checked)} /> Revert file changes
        </label>
      )}
      <button onClick={onClose}>Cancel</button>
      <button
        onClick={() => {
          onClose();
          void revertToMessage(sessionId, message.id, { restoreCode: snapshot && restoreCode });
        }}
      >
        Restore
      </button>
    </div>
  );
}

const UserMessage = memo(function UserMessage({ message, later, sessionId }: { message: PageMessage; later: number; sessionId: string }) {
  const readOnly = useContext(ReadOnlyTranscript);
  const [copied, setCopied] = useState(false);
  const viewed = useViewedVersion(message.id);
  const view = userMessageView(viewed.shown ? viewed.shown.userText : textOfMessage(message));
  const [editing, setEditing] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const images = partsOf(message).filter((p) => p.type === "file" && typeof p.url === "string");
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const copyText = () => {
    void navigator.clipboard?.writeText(view.text).catch(() => undefined);
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
  };
  const startEditing = () => setEditing(textOfMessage(message));
  // While it is edited, its text box keeps the page's text menu.
  const ownMenu = editing === null;
  return (
    <div
      className={`tv-user ${textSize(view.text)}`}
      data-context-menu-ignore={ownMenu || undefined}
      onContextMenu={(e) => {
        if (!ownMenu) return;
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      {view.chips.length > 0 && (
        <div className="tv-user-chips">
          {view.chips.map((c, i) => (
            <span key={i} className={`tv-chip ${c.kind}`}>
              {c.label}
            </span>
          ))}
        </div>
      )}
      {images.map((p, i) => (
        <img key={i} className="tv-user-image" src={String(p.url)} alt={String(p.filename ?? "Attached Image")} />
      ))}
      {editing === null ? (
        <div className="tv-user-text" data-user-text>
          {view.text}
        </div>
      ) : (
        <div className="tv-edit">
          <textarea
            autoFocus
            placeholder="Edit message…"
            rows={Math.min(10, Math.max(2, editing.split("\n").length))}
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setEditing(null);
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                void editMessage(sessionId, message.id, editing);
                setEditing(null);
              }
            }}
          />
          <button onClick={() => setEditing(null)}>Cancel</button>
          <button disabled={!editing.trim()} onClick={() => (void editMessage(sessionId, message.id, editing), setEditing(null))}>
            Save
          </button>
        </div>
      )}
      <div className="tv-user-actions">
        <span className="tv-user-time" data-user-time>
          {clockTime(messageTime(message))}
        </span>
        <button aria-label="Copy message" title={copied ? "Copied!" : "Copy message"} onClick={copyText}>
          <Icon name={copied ? "check" : "copy"} />
        </button>
        {!readOnly && (
          <>
            <button aria-label="Revert to this message" title="Revert to this message" onClick={() => setRestoring(true)}>
              <Icon name="revert" />
            </button>
            <button aria-label="Edit message" title="Edit message" onClick={startEditing}>
              <Icon name="edit" />
            </button>
          </>
        )}
      </div>
      {menu && (
        <FloatingLayer
          kind="menu"
          at={menu}
          onDismiss={() => setMenu(null)}
          className="tv-message-menu"
          role="menu"
          aria-label="Message actions"
          data-message-menu
        >
          <button role="menuitem" onClick={() => (setMenu(null), copyText())}>
            Copy text
          </button>
          {!readOnly && (
            <>
              <button role="menuitem" onClick={() => (setMenu(null), startEditing())}>
                Edit message
              </button>
              <button role="menuitem" onClick={() => (setMenu(null), setRestoring(true))}>
                Revert to this message
              </button>
            </>
          )}
        </FloatingLayer>
      )}
      {restoring && <RestoreDialog message={message} later={later} sessionId={sessionId} onClose={() => setRestoring(false)} />}
    </div>
  );
});

// ---- live-state cards ----

function waitsForUser(sessionId: string): boolean {
  const meta = useChatStore.getState().sessionAgentMeta[sessionId];
  if (meta && (meta.approvalsPending > 0 || meta.pendingApproval)) return true;
  if (usePendingApprovalsStore.getState().firstPending(sessionId)) return true;
  return useAskUserStore.getState().getPending(sessionId).length > 0;
}

function TurnState({ sessionId, messages, chatStatus }: { sessionId: string; messages: PageMessage[]; chatStatus: string }) {
  const meta = useStore(useChatStore, (s) => s.sessionAgentMeta[sessionId]);
  const maxSteps = usePreferencesStore((s) => s.maxAgentSteps);
  const mountedAt = useRef(now());
  const status = meta?.status ?? "idle";
  const [, tick] = useState(0);
  // Stall watch: every 10 s against the later of the last stream activity and the mount.
  useEffect(() => {
    if (status !== "streaming" && status !== "thinking") return;
    const check = () => {
      const s = useChatStore.getState();
      // A turn waiting for the user's answer is not stalled, and its quiet ends when they answer.
      if (waitsForUser(sessionId)) s.noteRunActivity(sessionId);
      const last = Math.max(s.lastRunActivityAt(sessionId) ?? 0, mountedAt.current);
      const stalled = now() - last > STALL_MS;
      if (!!s.sessionAgentMeta[sessionId]?.stalled !== stalled) s.patchAgentMeta({ stalled }, sessionId, { skipQueueDrain: true });
    };
    const timer = setInterval(check, STALL_CHECK_MS);
    return () => clearInterval(timer);
  }, [status, sessionId]);
  useEffect(() => {
    if (chatStatus !== "submitted" && chatStatus !== "streaming") return;
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [chatStatus]);
  const last = messages[messages.length - 1];
  const retry = () => {
    const s = useChatStore.getState();
    s.patchAgentMeta({ error: null, errorKind: null, stalled: false }, sessionId);
    const chat = getOrCreateChat(sessionId);
    chat.clearError();
    if (last?.role === "assistant") void regenerateMessage(sessionId, last.id);
    else if (last?.role === "user") void chat.regenerate().catch(() => undefined);
    else void submitPromptDirect(sessionId, CONTINUE_PROMPT);
  };
  const running = chatStatus === "submitted" || chatStatus === "streaming";
  const startedAt = turnStartedAt(sessionId, running);
  const out: React.ReactNode[] = [];
  if (running && !(last?.role === "assistant" && partsOf(last).some(isToolPart)))
    out.push(
      <div key="working" className="tv-working" data-working>
        <span className="tv-spinner" /> {meta?.step ?? "Working…"}{" "}
        <span className="tv-meta" data-working-time>
          {meta?.stepDetail ?? elapsedText(now() - (startedAt ?? now()))}
        </span>
      </div>,
    );
  // A turn stopped before its reply began: the mark stands under the prompt.
  if (!running && last?.role === "user" && meta?.stoppedMessageId === last.id)
    out.push(
      <div key="stopped" className="tv-stopped" data-stopped role="status">
        Stopped
      </div>,
    );
  if (meta?.stalled && (status === "streaming" || status === "thinking"))
    out.push(
      <div key="stall" className="tv-card" data-stall>
        {STALL_TEXT}
        <button onClick={retry}>Retry</button>
        <button onClick={() => stopSession(sessionId)}>Stop</button>
      </div>,
    );
  if (meta?.hitStepCap && !running && last?.role === "assistant")
    out.push(
      <div key="cap" className="tv-card" data-step-cap>
        <strong>This task has reached {stepCap(maxSteps)} steps</strong>
        <p>The agent is still working but hit the step limit. Would you like it to continue?</p>
        <button
          onClick={() => {
            useChatStore.getState().patchAgentMeta({ hitStepCap: false }, sessionId);
            void submitPromptDirect(sessionId, CONTINUE_PROMPT);
          }}
        >
          Continue
        </button>
        <button onClick={() => useChatStore.getState().patchAgentMeta({ hitStepCap: false }, sessionId)}>Stop</button>
      </div>,
    );
  if (status === "retry" && meta?.error)
    out.push(
      <div key="retry" className="tv-card" data-retrying role="status">
        {meta.error}
      </div>,
    );
  if (status === "error" && meta?.error) {
    // The rate-limit text names a fallback only when there is one to retry with.
    const rateLimited = /rate limit/i.test(meta.error) && /Fallback: "|Auto-fallback available: "/.test(meta.error);
    out.push(
      <div key="error" className="tv-card error" data-error-card>
        <strong>{meta.errorKind === "platform-limit" ? "Platform limit reached" : "Request failed"}</strong>
        <p>
          <WithSettingsLinks text={meta.error || "An error occurred"} />
        </p>
        <button onClick={() => useChatStore.getState().patchAgentMeta({ error: null, errorKind: null, status: "idle" }, sessionId)}>Dismiss</button>
        <button data-configure-models onClick={() => openSettingsTab("models")}>
          Configure API Keys / Models
        </button>
        {rateLimited ? <button onClick={() => void retryWithFallback(sessionId)}>Retry with fallback</button> : <button onClick={retry}>Retry</button>}
      </div>,
    );
  }
  const notice = meta?.compactionNotice;
  if (notice)
    out.unshift(
      <div key="compacted" className="tv-divider" data-compaction>
        Session compacted · {compactionText(notice)}
      </div>,
    );
  return <>{out}</>;
}

// "Settings → Models" in an error's text is a link to the Models & Keys page.
const MODELS_LINK = "Settings → Models";
function WithSettingsLinks({ text }: { text: string }) {
  const pieces = text.split(MODELS_LINK);
  return (
    <>
      {pieces.map((piece, i) => (
        <span key={i}>
          {piece}
          {i < pieces.length - 1 && (
            <a
              href="#settings-models"
              className="tv-settings-link"
              data-settings-link="models"
              onClick={(e) => {
                e.preventDefault();
                openSettingsTab("models");
              }}
            >
              {MODELS_LINK}
            </a>
          )}
        </span>
      ))}
    </>
  );
}

async function retryWithFallback(sessionId: string): Promise<void> {
  const s = useChatStore.getState();
  const { chatRuntime } = await import("../engine/runtime");
  const previous = chatRuntime.rateLimitedModel(sessionId) ?? s.selectedModelId;
  let fallback = chatRuntime.rateLimitFallbacks.get(sessionId) ?? null;
  if (!fallback && (s.modelMode === "auto" || s.modelMode === "max")) fallback = await getNextBestModelExcluding(previous, s.modelMode).catch(() => null);
  if (fallback === previous) fallback = null;
  if (fallback) {
    s.setModelMode("specific");
    s.setSelectedModelId(fallback);
  }
  s.patchAgentMeta({ error: null, errorKind: null, status: "idle" }, sessionId);
  getOrCreateChat(sessionId).clearError();
  await submitPromptDirect(
    sessionId,
    fallback
      ? `Retrying with fallback model "${fallback}" — previous "${previous}" was rate-limited.`
      : "Retry with a different model — the previous endpoint was rate-limited.",
  );
}

// ---- the transcript ----

type Turn = { index: number; label: string };

// A chat of up to this many turns draws every bar in one column. A longer one draws only the
// bars in the nav's view (thousands of buttons would otherwise be laid out when it opens): the
// nav then scrolls through the rest and keeps the current turn's bar in view.
const ALL_BARS_MAX = 200;

const TurnNav = memo(function TurnNav({ turns, onPick, current }: { turns: Turn[]; onPick(i: number): void; current: number }) {
  const [hover, setHover] = useState<number | null>(null);
  const ref = useRef<HTMLElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const shows = turns.length >= 2;
  const read = useCallback(() => {
    const el = ref.current;
    if (el) setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, []);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    read();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(read) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [shows, read]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const top = barInView(current, el.scrollTop, el.clientHeight);
    if (top === el.scrollTop) return;
    el.scrollTop = top;
    read();
  }, [current, read]);
  if (!shows) return null;
  const windowed = turns.length > ALL_BARS_MAX;
  const [first, end] = windowed ? barWindow(turns.length, view.top, view.height) : [0, turns.length];
  const bars: React.ReactNode[] = [];
  for (let i = first; i < end; i++) {
    const t = turns[i];
    bars.push(
      <button
        key={t.index}
        aria-label={t.label}
        title={t.label}
        data-turn={i}
        className={i === current ? "current" : ""}
        style={{ top: windowed ? i * TURN_BAR_PX : undefined, width: 36 * barScale(hover === null ? null : Math.abs(hover - i)) }}
        onMouseEnter={() => setHover(i)}
        onClick={() => onPick(t.index)}
      />,
    );
  }
  return (
    <nav
      className={windowed ? "tv-turn-nav windowed" : "tv-turn-nav"}
      aria-label="Turns"
      data-turn-nav
      ref={ref}
      onScroll={windowed ? read : undefined}
      onMouseLeave={() => setHover(null)}
    >
      {windowed ? (
        <div className="tv-turn-bars" style={{ height: turns.length * TURN_BAR_PX }}>
          {bars}
        </div>
      ) : (
        bars
      )}
    </nav>
  );
});

// The user messages' places and labels; a label is worked out once per message and place.
const turnLabels = new WeakMap<PageMessage, { n: number; label: string }>();
function turnsOf(messages: readonly PageMessage[]): Turn[] {
  const out: Turn[] = [];
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    if (m.role !== "user") continue;
    const n = out.length;
    let known = turnLabels.get(m);
    if (known?.n !== n) turnLabels.set(m, (known = { n, label: turnLabel(textOfMessage(m), n) }));
    out.push({ index: i, label: known.label });
  }
  return out;
}
const sameTurns = (a: readonly Turn[], b: readonly Turn[]) => a.length === b.length && a.every((t, i) => t.index === b[i].index && t.label === b[i].label);
const NO_TURNS: Turn[] = [];

// The turns, the same list while a reply streams (its deltas change no turn). They are worked
// out only after the first frame, so opening a long chat paints before any pass over it.
function useTurns(messages: readonly PageMessage[]): Turn[] {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  const kept = useRef({ turns: NO_TURNS, of: null as readonly PageMessage[] | null });
  return useMemo(() => {
    const last = kept.current;
    // A delta of a reply changes only the last message, which is no user message: no turn moved.
    if (ready && last.of && onlyReplyChanged(last.of, messages)) return ((last.of = messages), last.turns);
    const next = ready ? turnsOf(messages) : NO_TURNS;
    kept.current = { turns: sameTurns(next, last.turns) ? last.turns : next, of: ready ? messages : null };
    return kept.current.turns;
  }, [ready, messages]);
}

function onlyReplyChanged(before: readonly PageMessage[], after: readonly PageMessage[]): boolean {
  const n = after.length;
  if (n === 0 || before.length !== n || after[n - 1].role === "user" || before[n - 1].role === "user") return false;
  for (let i = 0; i < n - 1; i++) if (before[i] !== after[i]) return false;
  return true;
}

const recorded = (id: string) => messageMeta.get(id);

const estimates = new WeakMap<PageMessage, number>();
function estimateOf(message: PageMessage): number {
  let px = estimates.get(message);
  if (px === undefined) estimates.set(message, (px = estimateRowHeight(message)));
  return px;
}
const STATE_ROW_PX = 48;

export function Transcript({ sessionId }: { sessionId: string }) {
  const { messages, status } = useChatMessages(sessionId);
  const stored = useStore(useChatStore, (s) => s.transcriptStarts[sessionId]);
  const start = windowStart(stored, messages.length);
  const shown = useMemo(() => messages.slice(start), [messages, start]);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  // The list opens at its end before the virtualiser first reads the offset, so the rows it
  // draws first are the ones in view.
  const attachScroller = useCallback((el: HTMLDivElement | null) => {
    if (el && !scrollRef.current) el.scrollTop = el.scrollHeight;
    scrollRef.current = el;
  }, []);
  const [loading, setLoading] = useState(false);
  const follow = useRef(true);
  const lastTop = useRef(0);
  const streaming = status === "streaming" || status === "submitted";
  const hasOlder = start > 0;
  const keyAt = (i: number) => (i < shown.length ? shown[i].id : "__state");
  const stepped = useSteppedOverscan(OVERSCAN, keyAt);
  const virtualizer = useVirtualizer({
    overscan: stepped.overscan,
    rangeExtractor: stepped.rangeExtractor,
    count: shown.length + 1,
    getScrollElement: () => scrollRef.current,
    // Guessed from each message (no parse), corrected as rows are drawn.
    estimateSize: (i) => (i < shown.length ? estimateOf(shown[i]) : STATE_ROW_PX),
    paddingStart: hasOlder ? OLDER_BAR_PX : 0,
    anchorTo: "end",
    getItemKey: keyAt,
  });

  // Load earlier: the first visible message keeps its place on the screen. Anchored to the
  // end, the virtualiser keeps the row at the top of the view where it is when rows come in
  // above it, and moves the offset by their measured heights as they mount (the bar lives in
  // the leading padding, so that row is a message).
  const loadEarlier = async () => {
    follow.current = false;
    setLoading(true);
    try {
      await useChatStore.getState().loadOlderTranscript(sessionId);
    } finally {
      setLoading(false);
    }
  };

  // Following the bottom while content streams; an answered approval card stops it.
  useEffect(() => {
    const stopFollowing = () => (follow.current = false);
    window.addEventListener("torvanel:approval-responding", stopFollowing);
    return () => window.removeEventListener("torvanel:approval-responding", stopFollowing);
  }, []);
  const lastLength = messages.length;
  useEffect(() => {
    if (messages[messages.length - 1]?.role === "user") follow.current = true;
  }, [lastLength]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (follow.current && shown.length) virtualizer.scrollToIndex(shown.length, { align: "end" });
  }, [messages, status]); // eslint-disable-line react-hooks/exhaustive-deps

  // Dividers and turn keys of the shown messages only; the model in effect before them is read
  // again only when the message before the window changes, not for each streamed delta.
  const beforeShown = start > 0 ? messages[start - 1] : undefined;
  const prior = useMemo(() => modelBefore(messages, start, recorded), [beforeShown, start, status]); // eslint-disable-line react-hooks/exhaustive-deps
  const changes = useMemo(() => modelChanges(messages, recorded, start, prior), [messages, start, prior, status]); // eslint-disable-line react-hooks/exhaustive-deps
  const turns = useTurns(messages);
  const keys = useMemo(() => turnKeys(messages, start), [messages, start]);
  const [current, setCurrent] = useState(0);
  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    follow.current = followsAfterScroll(follow.current, el.scrollHeight - el.scrollTop - el.clientHeight, el.scrollTop < lastTop.current - 1);
    lastTop.current = el.scrollTop;
    const line = el.scrollTop + el.clientHeight * 0.45;
    const cache = virtualizer.measurementsCache;
    setCurrent(lastAtOrBefore((n) => cache[turns[n].index - start]?.start ?? null, turns.length, line));
  };
  const jumpTo = async (index: number) => {
    const el = scrollRef.current;
    if (!el) return;
    follow.current = false;
    // The jump supersedes any scroll the virtualiser is still settling (to the end, while the
    // view follows a reply), which would otherwise write its own target back over the jump's.
    virtualizer.cancelScroll();
    if (index < start) {
      useChatStore.setState({ transcriptStarts: { ...useChatStore.getState().transcriptStarts, [sessionId]: index } });
      await new Promise((r) => requestAnimationFrame(r));
    }
    const id = messages[index].id;
    // Placed from the virtualiser's offsets, not its scrollToIndex: that one retries on its
    // own frames to put the row flush with the top, and under load the two corrections fight
    // until the frames run out. Until the row is mounted (the window may still be re-rendering
    // after a new start) it is placed again from the latest offsets each frame.
    const place = () => {
      const at = index - windowStart(useChatStore.getState().transcriptStarts[sessionId], messages.length);
      const item = virtualizer.measurementsCache[at];
      if (item) el.scrollTop = Math.max(0, item.start - JUMP_GAP_PX);
    };
    place();
    // Rows above the target are measured as they mount, which moves it again: correct until it
    // stays put for two frames (how many frames that takes depends on how the view paints).
    let steady = 0;
    for (let k = 0; k < JUMP_FRAMES_MAX && steady < 2; k++) {
      await new Promise((r) => requestAnimationFrame(r));
      const node = el.querySelector<HTMLElement>(`[id="${CSS.escape(`msg-${id}`)}"]`);
      if (!node) {
        steady = 0;
        place();
        continue;
      }
      const off = node.getBoundingClientRect().top - el.getBoundingClientRect().top - JUMP_GAP_PX;
      if (Math.abs(off) < 1) steady++;
      else {
        steady = 0;
        el.scrollTop += off;
      }
    }
  };

  const jumpRef = useRef(jumpTo);
  jumpRef.current = jumpTo;
  const onPick = useCallback((i: number) => void jumpRef.current(i), []);

  const items = virtualizer.getVirtualItems();
  const skim = stepped.flinging();
  return (
    <div className="tv-transcript-wrap">
      <div className="tv-transcript" ref={attachScroller} onScroll={onScroll} data-transcript>
        <div style={{ height: virtualizer.getTotalSize(), position: "relative", width: "100%" }}>
          {hasOlder && (
            <div className="tv-older" style={{ position: "absolute", top: 0, left: 0, width: "100%", height: OLDER_BAR_PX }}>
              <button disabled={loading} onClick={() => void loadEarlier()}>
                {loading ? "Loading earlier messages…" : "Load earlier messages"}
              </button>
            </div>
          )}
          <SkimContext.Provider value={skim}>
            {items.map((v) => {
              const style = { position: "absolute" as const, top: 0, left: 0, width: "100%", transform: `translateY(${v.start}px)` };
              const i = v.index;
              if (i >= shown.length)
                return (
                  <div key={v.key} data-index={v.index} ref={virtualizer.measureElement} style={style} className="tv-state">
                    <TurnState sessionId={sessionId} messages={messages} chatStatus={status} />
                  </div>
                );
              const m = shown[i];
              const isLast = i === shown.length - 1;
              return (
                <div
                  key={v.key}
                  id={`msg-${m.id}`}
                  data-index={v.index}
                  ref={virtualizer.measureElement}
                  style={style}
                  className={`tv-row ${m.role}`}
                  data-role={m.role}
                >
                  {changes.has(start + i) && (
                    <div className="tv-divider" data-model-divider>
                      Model changed · {modelLabel(changes.get(start + i)!, (id) => catalogueEntry(id)?.label)}
                    </div>
                  )}
                  {m.role === "user" ? (
                    <UserMessage message={m} later={messages.length - (start + i) - 1} sessionId={sessionId} />
                  ) : (
                    <AssistantMessage message={m} streaming={isLast && streaming} isLast={isLast} sessionId={sessionId} turnKey={keys[i]} />
                  )}
                </div>
              );
            })}
          </SkimContext.Provider>
        </div>
      </div>
      <TurnNav turns={turns} current={current} onPick={onPick} />
    </div>
  );
}

// A prompt and a settled reply with tool calls, Markdown, code and a table, drawn the way the
// transcript draws its rows. The page draws them once out of sight at start, so the first chat
// opened does not wait for their code to be compiled. Nothing here writes to a store.
const SAMPLE_USER = { id: "__sample-user", role: "user", parts: [{ type: "text", text: "How does the retry work?" }] } as PageMessage;
const SAMPLE_REPLY = {
  id: "__sample-reply",
  role: "assistant",
  parts: [
    { type: "text", text: "Looking at the code." },
    { type: "tool-read_file", toolCallId: "__sample-a", state: "output-available", input: { path: "src/retry.ts" }, output: "ok" },
    { type: "tool-grep", toolCallId: "__sample-b", state: "output-available", input: { pattern: "retry" }, output: "3 hits" },
    { type: "text", text: replyText(1200) },
  ],
} as PageMessage;

export function ChatSampleRows() {
  return (
    <div className="tv-transcript">
      <div className="tv-row user">
        <UserMessage message={SAMPLE_USER} later={0} sessionId="" />
      </div>
      <div className="tv-row assistant">
        <AssistantMessage message={SAMPLE_REPLY} streaming={false} isLast={false} sessionId="" turnKey={null} />
      </div>
    </div>
  );
}

const isEmpty = (messages: PageMessage[]) => messages.length === 0;

// The column renders again only when the chat becomes empty or not: a streamed piece reaches
// the transcript alone, never the composer under it.
export function ChatColumn({ sessionId, readOnly = false }: { sessionId: string; readOnly?: boolean }) {
  const empty = useChatSelector(sessionId, isEmpty);
  const busy = useStore(useChatStore, (s) => isBusyStatus(s.sessionAgentMeta[sessionId]?.status));
  return (
    <AiComposerProvider sessionId={sessionId}>
      <div className={`tv-chat-column${empty ? " empty" : ""}`} data-chat-column={sessionId} data-busy={busy || undefined}>
        {!empty && (
          <motion.div
            className="tv-chat-transcript"
            initial={{ opacity: 0, y: 16 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.45, ease: POWER2_OUT, delay: 0.08 }}
          >
            <ReadOnlyTranscript.Provider value={readOnly}>
              <Transcript sessionId={sessionId} />
            </ReadOnlyTranscript.Provider>
          </motion.div>
        )}
        <motion.div className="tv-chat-composer" layout transition={{ duration: 0.55, ease: POWER3_OUT }}>
          {!readOnly && <ChatCards sessionId={sessionId} />}
          <ComposerView readOnly={readOnly} />
        </motion.div>
      </div>
    </AiComposerProvider>
  );
}

// The column drawn while the chats are still being listed: no transcript yet, and a composer
// that takes keys at once. What is typed there moves to the chat that opens.
export function PendingChatColumn() {
  return (
    <AiComposerProvider sessionId={null}>
      <div className="tv-chat-column" data-chat-column-pending>
        <div className="tv-chat-transcript" />
        <div className="tv-chat-composer">
          <ComposerView />
        </div>
      </div>
    </AiComposerProvider>
  );
}
