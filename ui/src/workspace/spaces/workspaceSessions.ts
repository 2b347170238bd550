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

interface LoadAllAnswer {
  sessions?: WorkspaceSession[];
  actives?: Array<{ spaceId: string; sessionId: string }>;
  activeConversations?: Array<{ workspaceSessionId: string; conversationId: string }>;
}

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
      const answer = ((await native.workspaceSessionLoadAll()) ?? {}) as LoadAllAnswer;
      set({
        sessions: Array.isArray(answer.sessions) ? answer.sessions : [],
        activeBySpace: Object.fromEntries((answer.actives ?? []).map((a) => [a.spaceId, a.sessionId])),
        activeConversationBySession: Object.fromEntries((answer.activeConversations ?? []).map((a) => [a.workspaceSessionId, a.conversationId])),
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
