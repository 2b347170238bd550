// The page's copy of the back end's workspace sessions: which sessions each space has, the
// active session of each space and the active conversation of each session. Back-end
// failures are ignored; the local maps stay updated.
import { create } from "zustand";

import { native } from "../../platform/native/native";

export interface WorkspaceSession {
  id: string;
  spaceId: string;
  [field: string]: unknown;
}

export const defaultSessionId = (spaceId: string) => `ws-${spaceId}`;

// A pointer that names none is left out.
const pointers = (entries: Array<[string, string | null]>): Record<string, string> =>
  Object.fromEntries(entries.filter((e): e is [string, string] => e[1] !== null));

export interface WorkspaceSessionsState {
  sessions: WorkspaceSession[];
  activeBySpace: Record<string, string>;
  activeConversationBySession: Record<string, string>;
  hydrated: boolean;
  loadWorkspaceSessions(): Promise<boolean>;
  upsert(session: WorkspaceSession): void;
  setActive(spaceId: string, sessionId: string): void;
  setActiveConversation(workspaceSessionId: string, conversationId: string): void;
  forSpace(spaceId: string): WorkspaceSession[];
}

export const useWorkspaceSessionsStore = create<WorkspaceSessionsState>((set, get) => ({
  sessions: [],
  activeBySpace: {},
  activeConversationBySession: {},
  hydrated: false,

  async loadWorkspaceSessions() {
    try {
      const answer = await native.workspaceSessionLoadAll();
      set({
        sessions: answer.sessions,
        activeBySpace: pointers(answer.actives.map((a) => [a.spaceId, a.sessionId])),
        activeConversationBySession: pointers(answer.activeConversations.map((a) => [a.workspaceSessionId, a.conversationId])),
        hydrated: true,
      });
      return true;
    } catch (error) {
      console.error("[torvanel] loading workspace sessions failed:", error);
      set({ sessions: [], activeBySpace: {}, activeConversationBySession: {}, hydrated: true });
      return false;
    }
  },
  upsert(session) {
    const { sessions } = get();
    const at = sessions.findIndex((s) => s.id === session.id);
    set({ sessions: at >= 0 ? sessions.map((s, i) => (i === at ? session : s)) : [...sessions, session] });
  },
  setActive(spaceId, sessionId) {
    set({ activeBySpace: { ...get().activeBySpace, [spaceId]: sessionId } });
    native.workspaceSessionSetActive(spaceId, sessionId).catch(() => {});
  },
  setActiveConversation(workspaceSessionId, conversationId) {
    set({ activeConversationBySession: { ...get().activeConversationBySession, [workspaceSessionId]: conversationId } });
    native.workspaceSessionSetActiveConversation(workspaceSessionId, conversationId).catch(() => {});
  },
  forSpace: (spaceId) => get().sessions.filter((s) => s.spaceId === spaceId),
}));
