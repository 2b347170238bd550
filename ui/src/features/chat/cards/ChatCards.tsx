// The cards that wait for the user above the composer (at most one: a question, else a
// permission request, else a tool approval), the task list shown when none waits, the
// changed-files card after a reply, and the transcript row of a waiting or answered call.
// Waiting cards hold the keyboard while shown: Escape refuses, Enter answers.
import { AnimatePresence, motion } from "motion/react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";

import { useAskUserStore, type PendingQuestion } from "../engine/permissions/askUserStore";
import { usePendingApprovalsStore, type PendingApproval } from "../engine/permissions/permissionRequestsStore";
import { useChatStore } from "../engine/store";
import { useTodosStore, type TodoItem } from "../engine/store/todos";
import type { PageMessage } from "../engine/store/types";
import { classifyToolRisk, permissionModeInfo } from "../engine/safetyGuard";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { openReviewDiff } from "../../../workspace/tabs/openers";
import { aggregateEditChanges, type EditCallChange } from "../../../kit/diff/diff";
import { SafeMarkdown } from "../../../kit/markdown/SafeMarkdown";
import { useChatSelector } from "../engine/runtime/useChatMessages";
import { ToolCard, type ToolPart } from "../tool-cards/ToolCard";
import { asObj, isToolPart, parseMaybeJson, toolLook, toolPartName, toolSummary } from "../tool-cards/rules";
import { groupByFolder, plural, reviewTexts, sortTasks, taskHeader, visibleTasks } from "./progressRules";
import {
  answeredSummary,
  answersOf,
  approvalView,
  firstUnanswered,
  initialDrafts,
  isAnswered,
  isRecommended,
  isTextField,
  pick,
  shownLabel,
  typeCustom,
  type QuestionDraft,
} from "./questionRules";
import { PendingChange } from "./PendingChange";
import "./cards.css";
import { Icon } from "../../../kit/icons";

const EASE = [0.16, 1, 0.3, 1] as const;
const raise = (detail: Record<string, unknown>) => window.dispatchEvent(new CustomEvent("torvanel:approval-responding", { detail }));

// Escape and Enter on the window while a card is shown. When a chat shows in two places (a
// side chat and the main column), one card takes the keys: the one holding the focus, else
// the one on top where it is drawn, else the one shown last.
interface KeyOwner {
  el: () => HTMLElement | null;
}
const keyOwners: KeyOwner[] = [];
// On top means its own column is the one drawn there: while a column opens, its transcript
// slides in over its cards for a moment, which must not hand the keys to a column below it.
function onTop(el: HTMLElement | null): boolean {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 12));
  return !!hit && (el.closest("[data-chat-column]") ?? el).contains(hit);
}
function keyOwnerFor(target: EventTarget | null): KeyOwner | undefined {
  const node = target instanceof Node ? target : null;
  const holding = keyOwners.filter((o) => node && o.el()?.closest("[data-chat-column]")?.contains(node));
  if (holding.length) return holding[holding.length - 1];
  const shown = keyOwners.filter((o) => onTop(o.el()));
  return shown[shown.length - 1] ?? keyOwners[keyOwners.length - 1];
}
function useCardKeys(
  root: React.RefObject<HTMLElement | null>,
  active: boolean,
  onEscape: () => void,
  onEnter: () => void,
  extra?: (e: KeyboardEvent) => void,
) {
  const handlers = useRef({ onEscape, onEnter, extra });
  handlers.current = { onEscape, onEnter, extra };
  useEffect(() => {
    if (!active) return;
    const owner: KeyOwner = { el: () => root.current };
    keyOwners.push(owner);
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || keyOwnerFor(e.target) !== owner) return;
      // Ctrl+Enter in a text field answers even when the field used the key as well.
      const modEnter = e.key === "Enter" && (e.ctrlKey || e.metaKey);
      if (e.defaultPrevented && !modEnter) return;
      if (e.key === "Escape") {
        e.preventDefault();
        handlers.current.onEscape();
      } else if (e.key === "Enter" && !e.shiftKey) {
        if (isTextField(e.target) && !(e.ctrlKey || e.metaKey)) return;
        e.preventDefault();
        handlers.current.onEnter();
      } else handlers.current.extra?.(e);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      keyOwners.splice(keyOwners.indexOf(owner), 1);
    };
  }, [active, root]);
}

function SplitAllow({
  label,
  hint,
  disabled,
  onAllow,
  broader,
}: {
  label: string;
  hint: string;
  disabled: boolean;
  onAllow(): void;
  broader: Array<{ label: string; text: string; run(): void }>;
}) {
  const [menu, setMenu] = useState(false);
  return (
    <span className="tv-split">
      <button className="tv-allow" disabled={disabled} onClick={onAllow} data-allow>
        {label} <span className="tv-muted">{hint}</span>
      </button>
      <button aria-label="Allow more broadly" title="Allow more broadly" disabled={disabled} onClick={() => setMenu(!menu)} aria-expanded={menu}>
        <Icon name="chevron-down" size={14} />
      </button>
      {menu && (
        <div className="tv-split-menu" role="menu">
          {broader.map((b) => (
            <button key={b.label} role="menuitem" disabled={disabled} onClick={() => (setMenu(false), b.run())}>
              <strong>{b.label}</strong>
              <span className="tv-muted">{b.text}</span>
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

const answeredApprovals = new Set<string>();

export function ToolApprovalCard({ part }: { part: ToolPart }) {
  const tool = toolPartName(part);
  const input = asObj(parseMaybeJson(part.input));
  const approvalId = String(asObj(part.approval).id ?? "");
  const view = approvalView(tool, input);
  const mode = usePreferencesStore((s) => s.permissionMode);
  const risk = classifyToolRisk(tool, input);
  const [answer, setAnswer] = useState<null | "allowed" | "denied">(null);
  const [expanded, setExpanded] = useState(true);
  const sent = useRef(false);
  const respond = (approved: boolean, forChat: boolean, always: boolean) => {
    // One answer per approval, however many places show its card.
    if (sent.current || answeredApprovals.has(approvalId)) return;
    sent.current = true;
    answeredApprovals.add(approvalId);
    setAnswer(approved ? "allowed" : "denied");
    raise({ approved, toolName: tool });
    void Promise.resolve(useChatStore.getState().respondToApproval(approvalId, approved, forChat, always)).catch(() => undefined);
  };
  const root = useRef<HTMLDivElement>(null);
  useCardKeys(
    root,
    answer === null,
    () => respond(false, false, false),
    () => respond(true, false, false),
  );
  const riskText =
    risk.risk === "unsafe"
      ? `Potentially unsafe — ${risk.reason}.`
      : mode === "ask"
        ? `${permissionModeInfo(mode).label} is on, so nothing runs until you allow it.`
        : "Approved without asking once you allow it here.";
  const disabled = answer !== null;
  return (
    <div ref={root} className="tv-wait-card" data-approval-card={approvalId} data-answered={answer ?? undefined} aria-disabled={disabled || undefined}>
      <div className="tv-wait-head">
        <strong>{view.label}</strong>
        {risk.risk === "unsafe" && <span className="tv-badge risky">Risky</span>}
        <span className="tv-chip">{mode === "ask" ? "Approval required" : "Needs your allow"}</span>
        <button aria-label={expanded ? "Collapse" : "Expand"} title={expanded ? "Collapse" : "Expand"} onClick={() => setExpanded(!expanded)}>
          <Icon name={expanded ? "chevron-down" : "chevron-right"} size={14} />
        </button>
      </div>
      {!expanded ? (
        <div className="tv-wait-row">
          <code>{view.subject}</code>
          <button disabled={disabled} onClick={() => respond(false, false, false)}>
            Deny
          </button>
          <button disabled={disabled} onClick={() => respond(true, false, false)}>
            {answer === "allowed" ? "Allowed" : "Allow"}
          </button>
        </div>
      ) : (
        <>
          <div className="tv-risk" data-risk-text>
            {riskText}
          </div>
          <PendingChange toolName={tool} input={input} root={null} />
          {view.isCommand ? (
            <div>
              {typeof input.cwd === "string" && <div className="tv-muted">{input.cwd}</div>}
              <pre className="tv-code">$ {view.subject}</pre>
              <CopyButton text={view.subject} label="Copy command" copiedLabel="Copied" />
            </div>
          ) : view.detail ? (
            <div>
              <code>{view.subject}</code> <span className="tv-muted">{view.detail}</span>
            </div>
          ) : tool === "create_directory" ? (
            <code>{view.subject}</code>
          ) : (
            <pre className="tv-code">{JSON.stringify(input, null, 2)}</pre>
          )}
          <div className="tv-muted">Allow runs just this action. The arrow remembers it.</div>
          <div className="tv-wait-actions">
            <button disabled={disabled} onClick={() => respond(false, false, false)} data-deny>
              Deny <kbd>Esc</kbd>
            </button>
            <SplitAllow
              label={answer === "allowed" ? "Allowed" : "Allow"}
              hint="this action"
              disabled={disabled}
              onAllow={() => respond(true, false, false)}
              broader={[
                { label: "Allow for this chat", text: "Torv can repeat this action here without asking again.", run: () => respond(true, true, false) },
                {
                  label: "Always allow this action",
                  text: "Never ask for it again, in every chat. Remove it later with /permissions.",
                  run: () => respond(true, false, true),
                },
              ]}
            />
          </div>
        </>
      )}
    </div>
  );
}

// A copy button that says it copied for 1.2 s. Its words are its whole label, so it takes no
// caption: one would only repeat them over the card's next line.
function CopyButton({ text, label, copiedLabel }: { text: string; label: string; copiedLabel: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      aria-label={label}
      data-no-caption
      data-copy-button
      onClick={() => {
        void navigator.clipboard?.writeText(text).catch(() => undefined);
        setCopied(true);
      }}
    >
      {copied ? copiedLabel : label}
    </button>
  );
}

const RISK_BADGES: Record<string, string> = { high: "Risky action", medium: "Unusual action", low: "Low risk" };

export function PermissionCard({ request }: { request: PendingApproval }) {
  const [busy, setBusy] = useState(false);
  const run = (what: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    // A failed answer leaves the card usable; the request stays pending.
    what().then(
      () => setBusy(false),
      () => setBusy(false),
    );
  };
  const store = usePendingApprovalsStore.getState;
  const allow = (always: boolean) => run(() => store().approve(request.id, { always }));
  const deny = () => run(() => store().deny(request.id));
  const root = useRef<HTMLDivElement>(null);
  useCardKeys(root, !busy, deny, () => allow(false));
  return (
    <div ref={root} className="tv-wait-card" data-permission-card={request.id}>
      <div className="tv-wait-head">
        <strong>Allow this action?</strong>
        <span className={`tv-badge ${request.risk}`}>{RISK_BADGES[request.risk] ?? RISK_BADGES.high}</span>
        <span className="tv-chip">Permission required</span>
      </div>
      <div>{request.message}</div>
      {request.call && <PendingChange toolName={request.call.toolName} input={request.call.input} root={request.call.root} />}
      {request.scope && (
        <div className="tv-scope">
          <code>{request.scope}</code>
          <CopyButton text={request.scope} label="Copy scope" copiedLabel="✓" />
        </div>
      )}
      <div className="tv-muted">Allow keeps this action allowed in this chat.</div>
      <div className="tv-wait-actions">
        <button disabled={busy} onClick={deny} data-deny>
          Deny <kbd>Esc</kbd>
        </button>
        <SplitAllow
          label="Allow"
          hint="this chat"
          disabled={busy}
          onAllow={() => allow(false)}
          broader={[
            {
              label: "Always allow this action",
              text: "Torv stops asking for it in every chat. Remove the rule later with /permissions.",
              run: () => allow(true),
            },
          ]}
        />
      </div>
    </div>
  );
}

export function QuestionCard({ entry }: { entry: PendingQuestion }) {
  const questions = entry.request.questions;
  const [drafts, setDrafts] = useState<QuestionDraft[]>(() => initialDrafts(questions));
  const [at, setAt] = useState(0);
  const [status, setStatus] = useState<"pending" | "answered" | "dismissed">("pending");
  const [collapsed, setCollapsed] = useState(false);
  const live = useRef({ drafts, at });
  live.current = { drafts, at };
  const q = questions[at];
  const d = drafts[at];
  const n = questions.length;
  const open = drafts.filter((x) => !isAnswered(x)).length;
  const setDraft = (i: number, next: QuestionDraft) => setDrafts((all) => all.map((x, k) => (k === i ? next : x)));
  const submit = () => {
    if (status !== "pending") return;
    const now = live.current.drafts;
    const missing = firstUnanswered(now);
    if (missing >= 0) return setAt(missing);
    setStatus("answered");
    raise({ type: "question-answer" });
    useAskUserStore.getState().answer(entry.sessionId, entry.id, answersOf(questions, now));
  };
  const dismiss = () => {
    if (status !== "pending") return;
    setStatus("dismissed");
    raise({ type: "question-dismiss" });
    useAskUserStore.getState().reject(entry.sessionId, entry.id);
  };
  const choose = (label: string) => {
    const { at: i, drafts: now } = live.current;
    const r = pick(questions[i], now[i], label);
    setDraft(i, r.draft);
    if (r.advance && i < n - 1) setAt(i + 1);
  };
  const root = useRef<HTMLDivElement>(null);
  useCardKeys(root, status === "pending", dismiss, submit, (e) => {
    if (isTextField(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    const cur = questions[live.current.at];
    const digit = Number(e.key);
    if (cur.multiSelect || !Number.isInteger(digit) || digit < 1 || digit > 9) return;
    const option = cur.options?.[digit - 1];
    if (!option) return;
    e.preventDefault();
    choose(option.label);
  });
  const statusText = status === "answered" ? "Answered" : status === "dismissed" ? "Dismissed" : "Response required";
  return (
    <div ref={root} className="tv-wait-card" data-question-card={entry.id} data-status={status} data-at={at}>
      <div className="tv-wait-head">
        <strong>Torvanel {status === "pending" ? "is asking…" : "asked"}</strong>
        {n > 1 && (
          <span className="tv-muted">
            {at + 1}/{n}
          </span>
        )}
        <span className="tv-chip">{statusText}</span>
        <button aria-label={collapsed ? "Expand" : "Collapse"} title={collapsed ? "Expand" : "Collapse"} onClick={() => setCollapsed(!collapsed)}>
          <Icon name={collapsed ? "chevron-right" : "chevron-down"} size={14} />
        </button>
      </div>
      {collapsed ? (
        <div className="tv-wait-row">
          {q.question}
          <button onClick={dismiss}>Dismiss</button>
        </div>
      ) : (
        <>
          {n > 1 && (
            <div className="tv-dots">
              {questions.map((_, i) => (
                <button
                  key={i}
                  aria-label={`Question ${i + 1}${isAnswered(drafts[i]) ? " (answered)" : ""}`}
                  className={`${i === at ? "current" : ""} ${isAnswered(drafts[i]) ? "answered" : ""}`}
                  onClick={() => setAt(i)}
                />
              ))}
              <span className="tv-muted">
                {n - open}/{n} answered
              </span>
            </div>
          )}
          {q.header && <div className="tv-muted">{q.header}</div>}
          <div className="tv-question-text" data-question-text>
            <SafeMarkdown text={q.question} />
          </div>
          <div className="tv-options" role={q.multiSelect ? "group" : "radiogroup"}>
            {(q.options ?? []).map((o, i) => {
              const on = d.selected.includes(o.label);
              return (
                <button
                  key={o.label}
                  role={q.multiSelect ? "checkbox" : "radio"}
                  aria-checked={on}
                  data-option={i}
                  className={on ? "on" : ""}
                  onClick={() => choose(o.label)}
                >
                  <span className="tv-mark">{q.multiSelect ? (on ? "☑" : "☐") : on ? "◉" : "○"}</span>
                  {!q.multiSelect && i < 9 && <span className="tv-muted">{i + 1}</span>}
                  <span data-option-label>{shownLabel(o.label)}</span>
                  {isRecommended(o.label) && <span className="tv-badge">Recommended</span>}
                  {o.description && <span className="tv-muted">{o.description}</span>}
                </button>
              );
            })}
          </div>
          {entry.request.allowCustom !== false && (
            <textarea
              className="tv-custom"
              rows={1}
              placeholder={q.multiSelect ? "Or add a custom answer…" : "Or type a custom answer…"}
              value={d.custom}
              onChange={(e) => setDraft(at, typeCustom(q, d, e.target.value))}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || e.shiftKey || e.ctrlKey || e.metaKey) return;
                e.preventDefault();
                e.stopPropagation();
                const allDone = firstUnanswered(live.current.drafts) < 0;
                if (allDone) submit();
                else if (at < n - 1) setAt(at + 1);
              }}
            />
          )}
          <div className="tv-wait-actions">
            {at > 0 && <button onClick={() => setAt(at - 1)}>Back</button>}
            <span className="tv-muted">
              {q.multiSelect ? "Select any" : "Select one"}
              {n > 1 ? " · one card, all questions" : ""}
            </span>
            <button onClick={dismiss}>
              Dismiss <kbd>Esc</kbd>
            </button>
            <button
              title="Skip this question — the agent continues without it"
              onClick={() => {
                setDraft(at, { ...d, skipped: true });
                if (at < n - 1) setAt(at + 1);
              }}
            >
              {d.skipped ? "Skipped" : "Skip"}
            </button>
            {at < n - 1 ? (
              <button disabled={!isAnswered(d)} onClick={() => setAt(at + 1)}>
                Next
              </button>
            ) : (
              <button data-submit title={open ? `Answer or skip ${plural(open, "more question")}` : "Send every answer to Torvanel"} onClick={submit}>
                {status === "answered" ? "Submitted" : "Submit"}
              </button>
            )}
          </div>
        </>
      )}
    </div>
  );
}

function TaskRow({ t }: { t: TodoItem }) {
  return (
    <li className={`tv-todo ${t.status}`} title={typeof t.description === "string" ? t.description : undefined}>
      {String(t.title ?? t.content ?? "")}
      {t.status === "in_progress" && <span className="tv-muted"> in progress</span>}
    </li>
  );
}

export function TaskList({ sessionId }: { sessionId: string }) {
  const tasks = useStore(useTodosStore, (s) => s.bySession[sessionId]);
  const expanded = useStore(useTodosStore, (s) => s.expandedBySession[sessionId] ?? true);
  const [showAll, setShowAll] = useState(false);
  useEffect(
    () =>
      void useTodosStore
        .getState()
        .hydrate(sessionId)
        .catch(() => undefined),
    [sessionId],
  );
  const sorted = useMemo(() => sortTasks(tasks ?? []), [tasks]);
  if (!sorted.length) return null;
  const head = taskHeader(sorted);
  const { shown, hiddenCompleted } = visibleTasks(sorted, showAll);
  return (
    <div className="tv-tasks" data-task-list>
      <button className="tv-tasks-head" onClick={() => useTodosStore.getState().toggleExpanded(sessionId)} aria-expanded={expanded}>
        <strong>Tasks</strong>
        {!expanded && <span className="tv-muted">{head.current}</span>}
        <span className="tv-grow" />
        <span>{head.status}</span>
        <span className="tv-muted">{head.count}</span>
      </button>
      <div className="tv-bar">
        <div style={{ width: `${head.percent}%` }} />
      </div>
      {expanded && (
        <ul>
          {shown.map((t, i) => (
            <TaskRow key={i} t={t} />
          ))}
          {hiddenCompleted > 0 && (
            <li>
              <button onClick={() => setShowAll(true)}>Show {hiddenCompleted} more completed</button>
            </li>
          )}
        </ul>
      )}
    </div>
  );
}

// The tool call of the last reply that waits for approval, if any.
function pendingApproval(messages: PageMessage[]): ToolPart | null {
  let last: PageMessage | undefined;
  for (let i = messages.length - 1; i >= 0 && !last; i--) if (messages[i].role === "assistant") last = messages[i];
  return ((Array.isArray(last?.parts) ? last.parts : []) as ToolPart[]).find((p) => isToolPart(p) && p.state === "approval-requested") ?? null;
}

// The waiting card of the session, at most one, or else its tasks.
export function ChatCards({ sessionId }: { sessionId: string }) {
  const question = useStore(useAskUserStore, (s) => Object.values(s.pending).find((q) => q.sessionId === sessionId) ?? null);
  const permission = useStore(usePendingApprovalsStore, (s) => Object.values(s.pending).find((p) => p.sessionId === sessionId) ?? null);
  // The same chat the column shows (the registered live one, else the runtime's).
  const approval = useChatSelector(sessionId, pendingApproval);
  const card = question ? (
    <QuestionCard key={`q-${question.id}`} entry={question} />
  ) : permission ? (
    <PermissionCard key={`p-${permission.id}`} request={permission} />
  ) : approval ? (
    <ToolApprovalCard key={`a-${String(asObj(approval.approval).id ?? approval.toolCallId)}`} part={approval} />
  ) : null;
  return (
    <div className="tv-chat-cards" data-chat-cards>
      <AnimatePresence initial={false} mode="wait">
        {card ? (
          <motion.div
            key={card.key ?? "card"}
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 8 }}
            transition={{ duration: 0.16, ease: EASE }}
          >
            {card}
          </motion.div>
        ) : null}
      </AnimatePresence>
      {!card && <TaskList sessionId={sessionId} />}
    </div>
  );
}

function openReview(change: EditCallChange) {
  const { originalContent, proposedContent } = reviewTexts(change);
  openReviewDiff({
    path: change.path,
    originalContent,
    modifiedContent: proposedContent,
    isNewFile: change.isNew,
    isBinary: false,
    truncated: false,
    reviewKey: `sprint:${change.path}`,
  });
}

export function ChangedFilesCard({ parts }: { parts: readonly ToolPart[] }) {
  const changes = useMemo(() => aggregateEditChanges(parts.filter((p) => p.state !== "output-error" && p.state !== "output-denied")), [parts]);
  const [collapsed, setCollapsed] = useState(false);
  const [closedFolders, setClosed] = useState<ReadonlySet<string>>(new Set());
  if (!changes.length) return null;
  const add = changes.reduce((n, c) => n + c.additions, 0);
  const del = changes.reduce((n, c) => n + c.deletions, 0);
  return (
    <div className="tv-changed" data-changed-files>
      <div className="tv-wait-head">
        <strong>{plural(changes.length, "changed file")}</strong>
        <span className="tv-add">+{add}</span>
        <span className="tv-del">−{del}</span>
        <span className="tv-grow" />
        <button onClick={() => setCollapsed(!collapsed)}>{collapsed ? "Expand changed files" : "Collapse changed files"}</button>
        <button onClick={() => openReview(changes[0])}>Open diff</button>
      </div>
      {!collapsed &&
        groupByFolder(changes).map((g) => (
          <div key={g.folder} className="tv-folder" data-folder={g.folder}>
            <button onClick={() => setClosed((s) => (s.has(g.folder) ? new Set([...s].filter((x) => x !== g.folder)) : new Set([...s, g.folder])))}>
              {g.folder} <span className="tv-add">+{g.additions}</span> <span className="tv-del">−{g.deletions}</span>
            </button>
            {!closedFolders.has(g.folder) &&
              g.files.map((f) => (
                <button key={f.path} className="tv-file" title={`Open diff for ${f.path}`} onClick={() => openReview(f)} data-changed-file={f.path}>
                  {f.path.slice(f.path.lastIndexOf("/") + 1)} {f.isNew && <span className="tv-tag">new</span>} <span className="tv-add">+{f.additions}</span>{" "}
                  <span className="tv-del">−{f.deletions}</span>
                </button>
              ))}
          </div>
        ))}
    </div>
  );
}

// The transcript row of one tool call: waiting calls point at their card below, an answered
// question shows its summary, every other call its tool card.
export function ToolSegment({ part }: { part: ToolPart }) {
  const name = toolPartName(part);
  const state = String(part.state ?? "");
  const [open, setOpen] = useState(false);
  if (state === "approval-requested")
    return (
      <div className="tv-tool-card waiting" data-tool-card={name} data-state={state}>
        <button className="tv-tool-head" disabled>
          {toolLook(name).label} <span className="tv-tool-summary">{toolSummary(name, part.input, part.output)}</span>{" "}
          <span className="tv-muted">Waiting for approval below</span>
        </button>
      </div>
    );
  if (name === "ask_user" || name === "ask_question") {
    const output = parseMaybeJson(part.output);
    if (output === undefined || output === null) {
      if (state === "output-error" || state === "output-denied") return <ToolCard part={part} />;
      const qs = Array.isArray(asObj(parseMaybeJson(part.input)).questions) ? (asObj(parseMaybeJson(part.input)).questions as unknown[]).map(asObj) : [];
      return (
        <div className="tv-tool-card waiting" data-tool-card={name} data-state={state}>
          <button className="tv-tool-head" disabled>
            Question <span className="tv-tool-summary">{String(qs[0]?.question ?? "")}</span>
            {qs.length > 1 && <span className="tv-muted">+{qs.length - 1} more</span>} <span className="tv-muted">Waiting for answer below</span>
          </button>
        </div>
      );
    }
    const s = answeredSummary(output);
    return (
      <div className="tv-tool-card" data-question-summary>
        <button className="tv-tool-head" onClick={() => setOpen(!open)}>
          {s.title} · {s.status}
        </button>
        {open && (
          <div className="tv-tool-body">
            {s.rows.map((r, i) => (
              <div key={i}>
                <span className="tv-muted">{r.id}</span> {r.text}
              </div>
            ))}
          </div>
        )}
      </div>
    );
  }
  return <ToolCard part={part} />;
}
