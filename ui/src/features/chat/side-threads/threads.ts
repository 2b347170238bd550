// Which side thread each parent shows (for the page's lifetime), and opening a sub-agent run as
// a read-only side thread.
import { create } from "zustand";

import { now } from "../../../platform/clock";
import { useSidePaneStore } from "../../../workspace/layout/sidePaneStore";
import { openPanelTab } from "../../../workspace/tabs/openers";
import { useChatStore } from "../engine/store";
import type { SubagentRecord } from "../engine/store/run";
import { parentKeyOf, sideThreadsOf, subagentMessages, subagentSessionId, subagentSessionRecord } from "./rules";

export const SIDE_THREAD_SELECT_EVENT = "torvanel:side-thread-select";

interface ShownThreads {
  shown: Record<string, string>;
  show(parentKey: string, sessionId: string): void;
}

export const useShownThreads = create<ShownThreads>()((set, get) => ({
  shown: {},
  show: (parentKey, sessionId) => set({ shown: { ...get().shown, [parentKey]: sessionId } }),
}));

// The thread the parent shows: the remembered one while it exists, else a new one.
export function shownThreadFor(parentId: string | null): string {
  const key = parentKeyOf(parentId);
  const remembered = useShownThreads.getState().shown[key];
  const chat = useChatStore.getState();
  if (remembered && chat.sessions.some((s) => s.id === remembered)) return remembered;
  const id = chat.createSideThreadSession(parentId ?? undefined);
  useShownThreads.getState().show(key, id);
  return id;
}

export function newSideThread(parentId: string | null): string {
  const id = useChatStore.getState().createSideThreadSession(parentId ?? undefined);
  useShownThreads.getState().show(parentKeyOf(parentId), id);
  return id;
}

// Deleting the shown thread shows the parent's next one (or a new one when none is left).
export function deleteSideThread(parentId: string | null, sessionId: string): void {
  const key = parentKeyOf(parentId);
  useChatStore.getState().deleteSession(sessionId);
  if (useShownThreads.getState().shown[key] !== sessionId) return;
  const next = sideThreadsOf(useChatStore.getState().sessions, key)[0];
  if (next) useShownThreads.getState().show(key, next.id);
  else newSideThread(parentId);
}

// The run's transcript: its session is made once and its messages built once. A finished run
// with a child session has its child's own history loaded first, and the transcript shows
// once it is built (the run's report is the fallback when the load fails or brings none).
export function openSubagentTranscript(parentId: string | null, run: SubagentRecord, openPanel: () => void): string {
  const chat = useChatStore.getState();
  const id = subagentSessionId(run.subagentId);
  const at = now();
  if (!chat.sessions.some((s) => s.id === id)) {
    const parent = chat.sessions.find((s) => s.id === parentId);
    chat.addSession(subagentSessionRecord(run, parent, parentId, at));
  }
  const show = (latest: SubagentRecord) => {
    seedTranscript(id, latest, at);
    const parentKey = parentKeyOf(parentId);
    useShownThreads.getState().show(parentKey, id);
    window.dispatchEvent(new CustomEvent(SIDE_THREAD_SELECT_EVENT, { detail: { parentKey, sessionId: id } }));
    openPanel();
  };
  const needsLoad = chat.isSessionEmpty(id) && run.childSessionId && !run.childHistory?.length && run.status !== "running";
  if (needsLoad || loading.has(id)) void loadChild(parentId, run, id).then(show);
  else show(run);
  return id;
}

function seedTranscript(id: string, run: SubagentRecord, at: number): void {
  const chat = useChatStore.getState();
  if (!chat.isSessionEmpty(id)) return;
  const messages = subagentMessages(run, at);
  chat.seedMessages(id, messages);
  chat.persistMessages(id, messages);
}

// One load per transcript at a time; every open waiting on it gets the record it left.
const loading = new Map<string, Promise<SubagentRecord>>();

function loadChild(parentId: string | null, run: SubagentRecord, id: string): Promise<SubagentRecord> {
  let load = loading.get(id);
  if (!load) {
    load = useChatStore
      .getState()
      .loadChildSession(run.subagentId, parentId)
      .catch(() => undefined)
      .then(() => {
        const chat = useChatStore.getState();
        const owner = parentId ?? chat.activeSessionId ?? "";
        return chat.sessionSubagents[owner]?.find((r) => r.subagentId === run.subagentId) ?? run;
      })
      .finally(() => loading.delete(id));
    loading.set(id, load);
  }
  return load;
}

// The side-thread panel in the session's side pane, from anywhere in the chat (a tool card has
// no hold on the surface that owns the pane).
export function openSideThreadPanel(sessionId: string | null): void {
  const tab = openPanelTab("side-thread");
  if (sessionId && tab !== null) useSidePaneStore.getState().open(sessionId, tab);
}
