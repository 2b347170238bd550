// The watchers the frame mounts once: finished and failed turns become notifications at the
// level the window's focus and the chat in view call for (an entry, a toast, or a desktop
// alert with the window's attention).
import { toast } from "sonner";

import { currentWindow, isDesktopHost, listen, type UnlistenFn, type UserAttention } from "../../platform/host";
import { now } from "../../platform/clock";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { useAskUserStore, useChatStore, usePendingApprovalsStore } from "../chat";
import { desktopAlert } from "./desktop";
import { alertBody, alertLimiter, attentionLevel, delivery, type NoticeKind } from "./list";
import { useNotificationsStore } from "./store";
import { errorText, finishedText, permissionText, questionText, type NoticeText } from "./texts";
import { keyChanges, phaseEvents, phaseOf, type AgentPhase } from "./watch";

export interface AttentionDeps {
  chatVisible(): boolean;
  openChat(sessionId: string): void;
}

export const NOTIFICATION_ACTIVATED_EVENT = "torvanel:notification-activated";

// The window's focus as the desktop shell reports it (the page's own focus events outside the
// host), and its requests for the user's attention.
function windowFocus(onChange: (focused: boolean) => void): { request(level: UserAttention): void; stop(): void } {
  if (!isDesktopHost()) {
    const onFocus = () => onChange(true);
    const onBlur = () => onChange(false);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return {
      request: () => {},
      stop: () => (window.removeEventListener("focus", onFocus), window.removeEventListener("blur", onBlur)),
    };
  }
  const win = currentWindow();
  const listening = win.onFocusChanged(onChange);
  return {
    request: (level) => void win.requestUserAttention(level).catch((error) => console.warn("[torvanel] attention request failed:", error)),
    stop: () => void listening.then((stop) => stop()).catch(() => {}),
  };
}

const lastAssistantText = (sessionId: string): string => {
  const messages = useChatStore.getState().getChat(sessionId)?.messages ?? [];
  const last = [...messages].reverse().find((m) => m.role === "assistant");
  return (last?.parts ?? [])
    .filter((p): p is { type: "text"; text: string } => (p as { type?: string }).type === "text")
    .map((p) => p.text)
    .join(" ");
};

export function installNotifications(deps: AttentionDeps): () => void {
  const allow = alertLimiter();
  let focused = typeof document !== "undefined" && document.hasFocus();
  let asking = false;
  const shell = windowFocus((isFocused) => {
    focused = isFocused;
    if (isFocused && asking) {
      asking = false;
      shell.request(null);
    }
  });
  // A click on a desktop alert: its chat opens and its entry is read.
  const activated: Promise<UnlistenFn> | null = isDesktopHost()
    ? listen<{ id?: unknown; sessionId?: unknown } | null>(NOTIFICATION_ACTIVATED_EVENT, (e) => {
        const { id, sessionId } = e.payload ?? {};
        if (typeof id === "string") useNotificationsStore.getState().markRead(id);
        if (typeof sessionId === "string" && sessionId) deps.openChat(sessionId);
      })
    : null;

  const raise = (sessionId: string, kind: NoticeKind, text: NoticeText, ref?: string) => {
    const prefs = usePreferencesStore.getState();
    const chat = useChatStore.getState();
    const visible = deps.chatVisible() && chat.activeSessionId === sessionId;
    const level = delivery(kind, focused, visible, { enabled: prefs.agentNotifications, onFinish: prefs.agentNotificationsOnFinish });
    if (level === "nothing") return;
    const chatTitle = chat.sessions.find((s) => s.id === sessionId)?.title.trim() || "New chat";
    const entry = useNotificationsStore.getState().push({ kind, sessionId, chatTitle, ...text, ref });
    if (level === "toast")
      toast(entry.title, {
        description: entry.body,
        duration: kind === "finished" ? 5000 : 8000,
        action: { label: entry.action, onClick: () => (useNotificationsStore.getState().markRead(entry.id), deps.openChat(sessionId)) },
      });
    if (level === "alert" && allow(sessionId, kind, now())) {
      void desktopAlert({ id: entry.id, sessionId, kind, title: entry.title, body: alertBody(entry, visible), chatTitle, action: entry.action });
      if (prefs.agentAttentionFlash) {
        asking = true;
        shell.request(attentionLevel(kind));
      }
    }
  };

  let phases = new Map<string, AgentPhase>();
  const observe = () => {
    const meta = useChatStore.getState().sessionAgentMeta;
    const next = new Map(Object.entries(meta).map(([id, m]) => [id, phaseOf(m?.status)] as const));
    for (const e of phaseEvents(phases, next))
      raise(e.sessionId, e.kind, e.kind === "finished" ? finishedText(lastAssistantText(e.sessionId)) : errorText(meta[e.sessionId]?.error));
    phases = next;
  };
  // Waiting on the user: questions, permission requests and the chats' own approvals; each
  // raises one entry when it appears, and its entries go when it is answered.
  const resolve = (ref: string) => useNotificationsStore.getState().resolve(ref);
  const refsOf = (pending: Record<string, { id: string }>) => new Map(Object.entries(pending).map(([key, p]) => [key, p.id]));
  let questions = refsOf(useAskUserStore.getState().pending);
  const observeQuestions = () => {
    const pending = useAskUserStore.getState().pending;
    const next = refsOf(pending);
    const { added, gone } = keyChanges(new Set(questions.keys()), new Set(next.keys()));
    for (const key of added) raise(pending[key].sessionId, "question", questionText(pending[key].request.questions), pending[key].id);
    for (const key of gone) resolve(questions.get(key)!);
    questions = next;
  };
  let requests = refsOf(usePendingApprovalsStore.getState().pending);
  const observeRequests = () => {
    const pending = usePendingApprovalsStore.getState().pending;
    const next = refsOf(pending);
    const { added, gone } = keyChanges(new Set(requests.keys()), new Set(next.keys()));
    for (const key of added) raise(pending[key].sessionId, "permission", permissionText(pending[key], "request"), pending[key].id);
    for (const key of gone) resolve(requests.get(key)!);
    requests = next;
  };
  const approvalsNow = () => {
    const out = new Map<string, { sessionId: string; tool: string; target: string | null; risk: string }>();
    for (const [sessionId, m] of Object.entries(useChatStore.getState().sessionAgentMeta))
      if (m?.pendingApproval) out.set(m.pendingApproval.id, { sessionId, ...m.pendingApproval });
    return out;
  };
  let approvals = approvalsNow();
  const observeApprovals = () => {
    const next = approvalsNow();
    const { added, gone } = keyChanges(new Set(approvals.keys()), new Set(next.keys()));
    for (const id of added) raise(next.get(id)!.sessionId, "permission", permissionText(next.get(id)!, "approval"), id);
    for (const id of gone) resolve(id);
    approvals = next;
  };

  observe();
  const stops = [
    useChatStore.subscribe((s, prev) => s.sessionAgentMeta !== prev.sessionAgentMeta && (observe(), observeApprovals())),
    useAskUserStore.subscribe(observeQuestions),
    usePendingApprovalsStore.subscribe(observeRequests),
  ];
  return () => {
    for (const stop of stops) stop();
    shell.stop();
    void activated?.then((stop) => stop()).catch(() => {});
  };
}
