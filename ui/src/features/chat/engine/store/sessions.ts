// The chat store's sessions: the list of conversations, the active one, the open session
// tabs, the active chat of each space, the global "Ask Torvanel" chats, bot threads and side
// threads; hydration, every operation on them, debounced message saves and the live-chat
// registry. The list is saved through `SessionListSync`, which never deletes what this window
// did not delete.
import type { StateCreator } from "zustand";

import { now } from "../../../../platform/clock";
import { randomBase36, randomUuid } from "../../../../platform/ids";
import { LOCAL_KEYS, readLocalJson, writeLocalJson } from "../../../../platform/localState";
import { native } from "../../../../platform/native/native";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { useSpacesStore } from "../../../../workspace/spaces/spacesStore";
import { defaultSessionId, useWorkspaceSessionsStore } from "../../../../workspace/spaces/workspaceSessions";
import type { ChatStore } from "./index";
import { SessionListSync, type LoadAllAnswer } from "./listSync";
import { LiveChatRegistry } from "./liveChats";
import { deriveTitle, NEW_CHAT_TITLE } from "./titles";
import { dispatch } from "../../../../workspace/actions/windowActions";
import {
  DEFAULT_BOT_ID,
  DEFAULT_SPACE,
  ETERNAL_SESSION_ID,
  GLOBAL_SPACE_ID,
  isGlobalSession,
  isPlaceholderTitle,
  isSideThread,
  MESSAGE_SAVE_DEBOUNCE_MS,
  NO_PARENT,
  SESSION_TOUCH_DEBOUNCE_MS,
  SESSIONS_PER_SPACE,
  TRANSCRIPT_PAGE_SIZE,
  type LiveChat,
  type PageMessage,
  type SessionRecord,
} from "./types";

export interface LiveBridge {
  getCwd(): string | null;
  getTerminalContext(): unknown;
  isActiveTerminalPrivate(): boolean;
  injectIntoActivePty(text: string): boolean;
  // Text put on the active terminal's command line without running it (the paste form); a
  // refusal says why, and no terminal answers a null reason.
  pasteIntoActivePty(text: string): { ok: true } | { ok: false; reason: string | null };
  getWorkspaceRoot(): string | null;
  getActiveFile(): unknown;
  openPreview(url: string): boolean;
  spawnManagedAgent(...args: unknown[]): unknown;
  readLeafBuffer(...args: unknown[]): unknown;
}

export const EMPTY_LIVE: LiveBridge = {
  getCwd: () => null,
  getTerminalContext: () => null,
  isActiveTerminalPrivate: () => false,
  injectIntoActivePty: () => false,
  pasteIntoActivePty: () => ({ ok: false, reason: null }),
  getWorkspaceRoot: () => null,
  getActiveFile: () => null,
  openPreview: () => false,
  spawnManagedAgent: () => null,
  readLeafBuffer: () => null,
};

export interface PendingSelection {
  id: string;
  text: string;
  source: unknown;
}

export type ApprovalResponder = (approvalId: string, approved: boolean, forSession: boolean, always: boolean) => unknown;

export interface SessionsSlice {
  sessionsHydrated: boolean;
  // True while the stored list could not be read: the list shows as unavailable.
  sessionsUnavailable: boolean;
  sessions: SessionRecord[];
  activeSessionId: string | null;
  openSessionIds: string[];
  sideThreadSessionId: string | null;
  homeMode: boolean;
  homeIntent: "ask" | "project";
  spaceActive: Record<string, string>;
  lastBotSessionId: string | null;
  lastSpaceSessionId: string | null;
  transcriptStarts: Record<string, number>;
  live: LiveBridge;
  approvalResponder: ApprovalResponder | null;
  mcpTools: unknown[];
  mini: { open: boolean; minimized: boolean };
  focusSignal: number;
  pendingPrefill: string | null;
  pendingAttachments: unknown[];
  pendingSelections: PendingSelection[];

  hydrateSessions(): Promise<void>;
  activateSpace(spaceId: string): Promise<void>;
  newSession(spaceId?: string): string;
  newGlobalChat(): string;
  switchGlobalChat(id: string): void;
  switchSession(id: string): void;
  openBotThread(botId: string, title?: string, spaceId?: string): string;
  syncViewMode(mode: string): void;
  createSideThreadSession(parentSessionId?: string): string;
  enterHomeMode(intent?: "ask" | "project"): void;
  closeSessionTab(id: string): void;
  reorderSessionTabsByGap(id: string, gap: number): void;
  deleteSession(id: string): void;
  archiveSession(id: string, archived?: boolean): void;
  renameSession(id: string, title: string, options?: { ai?: boolean }): void;
  addSession(session: SessionRecord): void;
  setSessionWorktree(id: string, path: string | null, branch: string | null): void;
  setSessionDevice(id: string, target: string | null, distro?: string | null): void;
  setSessionSpace(id: string, spaceId: string): void;
  forkSession(id: string): Promise<string | null>;
  exportSession(id: string): Promise<string | null>;
  importSession(json: string): Promise<string | null>;
  persistMessages(id: string, messages: PageMessage[]): void;
  flushPersist(id?: string): Promise<void>;
  // Marks activity at `when` (default now); a session's activity never moves back.
  scheduleSessionTouch(id: string, when?: number): void;
  loadOlderTranscript(id: string, pageSize?: number): Promise<{ messages: PageMessage[]; hasOlder: boolean }>;
  transcriptTailStart(count: number): number;
  touchChat(id: string, chat: LiveChat): void;
  getChat(id?: string): LiveChat | undefined;
  stop(): void;
  isSessionEmpty(id: string): boolean;
  seedMessages(id: string, messages: PageMessage[]): void;
  takeSeeds(id: string): PageMessage[] | undefined;
  openMini(): void;
  closeMini(): void;
  minimizeMini(): void;
  toggleMini(): void;
  focusInput(prefill?: string | null, attachments?: unknown[]): void;
  consumePrefill(): string | null;
  consumeAttachments(): unknown[];
  attachSelection(text: string, source: unknown): void;
  consumeSelections(): PendingSelection[];
  setLive(live: Partial<LiveBridge> | null): void;
  setApprovalResponder(responder: ApprovalResponder | null): void;
  respondToApproval(approvalId: string, approved: boolean, forSession: boolean, always: boolean): unknown;
  setMcpTools(tools: unknown[]): void;
  setSideThreadSession(id: string | null): void;
  // Settles when no list save is pending (tests, the frame before closing).
  sessionsIdle(): Promise<void>;
}

// What other parts of the chat engine do when a session becomes active or is deleted (run
// state, blackboard notes, todos and ledger live with their own owners).
export interface SessionHooks {
  activated: Array<(id: string) => void>;
  deleted: Array<(id: string) => void>;
}

// Another window on the same home makes its ids from the same clock: 80 random bits keep two
// windows' new chats apart.
export const newSessionId = () => `s-${now().toString(36)}-${randomUuid().replace(/-/g, "").slice(0, 20)}`;
const selectionId = () => `sel-${now()}-${randomBase36().slice(0, 6)}`;

export function transcriptTailStart(count: number): number {
  return Math.max(0, count - TRANSCRIPT_PAGE_SIZE);
}

function mostRecent(list: readonly SessionRecord[]): SessionRecord | undefined {
  let best: SessionRecord | undefined;
  for (const s of list) if (!best || s.updatedAt > best.updatedAt) best = s;
  return best;
}

function activeSpaceId(): string {
  return useSpacesStore.getState().activeId ?? DEFAULT_SPACE;
}

function waitForSpaces(limitMs: number): Promise<void> {
  if (useSpacesStore.getState().hydrated) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(done, limitMs);
    const unsubscribe = useSpacesStore.subscribe((s) => {
      if (s.hydrated) done();
    });
    function done() {
      clearTimeout(timer);
      unsubscribe();
      resolve();
    }
  });
}

const sendActive = (spaceId: string, sessionId: string) => {
  if (!spaceId || spaceId === "undefined") return;
  native.sessionSetActive(spaceId, sessionId).catch((error) => console.error("[torvanel] session_set_active failed:", error));
};

function openAgentic(): void {
  void dispatch({ kind: "open-agentic" });
}

export function asMessages(value: unknown): PageMessage[] {
  return Array.isArray(value) ? (value as PageMessage[]) : [];
}

export function createSessionsSlice(registry: LiveChatRegistry, hooks: SessionHooks): StateCreator<ChatStore, [], [], SessionsSlice> {
  return (set, get) => {
    let hydrating: Promise<void> | null = null;

    const sync = new SessionListSync({
      load: () => native.sessionLoadAll(),
      save: async (list) => {
        await native.sessionSaveSessionsList(list.map(({ aiTitledAt: _memoryOnly, ...kept }) => kept));
      },
      getLocal: () => get().sessions,
      setLocal: (list) => set({ sessions: list }),
      setUnavailable: (unavailable) => {
        if (get().sessionsUnavailable !== unavailable) set({ sessionsUnavailable: unavailable });
      },
      normalise: (list) => normalise(list, activeSpaceId()).list,
    });

    // Saves the list: only after hydration, and through the sync.
    const saveList = () => {
      if (!get().sessionsHydrated) return;
      void sync.requestSave();
    };
    const setSessions = (sessions: SessionRecord[], save = true) => {
      set({ sessions });
      if (save) saveList();
    };
    const find = (id: string | null | undefined) => (id ? get().sessions.find((s) => s.id === id) : undefined);
    const update = (id: string, patch: Partial<SessionRecord>, save = true) =>
      setSessions(
        get().sessions.map((s) => (s.id === id ? { ...s, ...patch } : s)),
        save,
      );
    const storeOpenTabs = () => writeLocalJson(LOCAL_KEYS.openSessions, get().openSessionIds);
    const openTab = (id: string) => {
      if (get().openSessionIds.includes(id)) return;
      set({ openSessionIds: [...get().openSessionIds, id] });
      storeOpenTabs();
    };
    const activated = (id: string) => {
      for (const hook of hooks.activated) {
        try {
          hook(id);
        } catch (error) {
          console.error("[torvanel] session activation hook failed:", error);
        }
      }
    };
    const makeActive = (spaceId: string, id: string) => {
      set({ activeSessionId: id, homeMode: false, spaceActive: { ...get().spaceActive, [spaceId]: id } });
      sendActive(spaceId, id);
      activated(id);
    };
    // Chats this window made. Only these are taken again as an empty "New chat": an empty chat
    // in the list may be another window's, about to get its first message.
    const madeHere = new Set<string>();
    // Of those, the ones not saved yet: their first save tells the back end the id is new, so
    // that a clash with another window's chat is refused instead of overwriting it.
    const firstSaveDue = new Set<string>();
    const newRecord = (spaceId: string, extra: Partial<SessionRecord> = {}): SessionRecord => {
      const at = now();
      const id = newSessionId();
      madeHere.add(id);
      firstSaveDue.add(id);
      return { id, title: NEW_CHAT_TITLE, spaceId, createdAt: at, updatedAt: at, ...extra };
    };
    const reusable = (s: SessionRecord) => madeHere.has(s.id) && registry.isEmpty(s.id);
    // Removes the oldest (by last activity) until `keep` remain; never the eternal chat.
    const trim = (inGroup: (s: SessionRecord) => boolean, keep: number) => {
      const group = get().sessions.filter((s) => inGroup(s) && s.id !== ETERNAL_SESSION_ID);
      if (group.length < SESSIONS_PER_SPACE) return;
      const doomed = [...group].sort((a, b) => a.updatedAt - b.updatedAt).slice(0, group.length - keep);
      const ids = new Set(doomed.map((s) => s.id));
      for (const id of ids) {
        registry.drop(id);
        native.sessionDeleteSessionData(id).catch((error) => console.error("[torvanel] deleting session data failed:", error));
      }
      set({
        sessions: get().sessions.filter((s) => !ids.has(s.id)),
        openSessionIds: get().openSessionIds.filter((x) => !ids.has(x)),
      });
    };
    const loadMessagesInto = async (id: string, failure: string) => {
      if (!registry.isEmpty(id)) return;
      try {
        const messages = asMessages(await native.sessionLoadMessages(id));
        if (messages.length) registry.give(id, messages);
      } catch (error) {
        console.error(failure, error);
      }
    };

    function normalise(list: SessionRecord[], activeSpace: string): { list: SessionRecord[]; eternalMoved: boolean } {
      const quietDays = Number(usePreferencesStore.getState().autoArchiveQuietDays) || 0;
      const cutoff = now() - quietDays * 86400000;
      let eternalMoved = false;
      const out = list.map((raw) => {
        let s = { ...raw };
        if (s.id === ETERNAL_SESSION_ID) {
          if (s.spaceId) eternalMoved = true;
          s.spaceId = "";
        } else if (!s.spaceId) s.spaceId = activeSpace;
        if (quietDays > 0 && !s.archived && !s.botId && !isGlobalSession(s) && !isSideThread(s) && s.updatedAt > 0 && s.updatedAt < cutoff)
          s = { ...s, archived: true };
        return s;
      });
      return { list: out, eternalMoved };
    }

    async function hydrate(): Promise<void> {
      const answer = await sync.firstLoad();
      const loaded: LoadAllAnswer = answer ?? { sessions: [], actives: [], legacyActiveId: null };
      if (!answer) set({ sessionsUnavailable: true });
      const actives: Record<string, string> = {};
      for (const a of loaded.actives) if (a && typeof a.spaceId === "string" && a.sessionId) actives[a.spaceId] = a.sessionId;
      if (loaded.legacyActiveId || loaded.sessions.some((s) => !s.spaceId)) await waitForSpaces(2000);
      const activeSpace = activeSpaceId();
      const { list, eternalMoved } = normalise(loaded.sessions, activeSpace);
      let sessions = list;
      if (loaded.legacyActiveId) {
        if (!actives[activeSpace]) actives[activeSpace] = loaded.legacyActiveId;
        native.sessionDeleteLegacyActive().catch((error) => console.error("[torvanel] session_delete_legacy_active failed:", error));
      }
      if (!sessions.some((s) => s.id === ETERNAL_SESSION_ID))
        sessions = [{ id: ETERNAL_SESSION_ID, title: "Ask Torvanel", spaceId: "", createdAt: 0, updatedAt: now() }, ...sessions];
      const known = new Set(sessions.filter((s) => !isGlobalSession(s)).map((s) => s.id));
      const stored = readLocalJson<unknown>(LOCAL_KEYS.openSessions, null);
      const openSessionIds = Array.isArray(stored)
        ? stored.filter((id): id is string => typeof id === "string" && known.has(id))
        : sessions.filter((s) => !isGlobalSession(s)).map((s) => s.id);
      const globalActive = find(actives[GLOBAL_SPACE_ID]) ?? sessions.find((s) => s.id === actives[GLOBAL_SPACE_ID]);
      actives[GLOBAL_SPACE_ID] = globalActive && isGlobalSession(globalActive) ? globalActive.id : ETERNAL_SESSION_ID;
      set({ sessions, spaceActive: actives, openSessionIds, sessionsHydrated: true });
      if (eternalMoved) saveList();
      await get().activateSpace(activeSpace);
    }

    return {
      sessionsHydrated: false,
      sessionsUnavailable: false,
      sessions: [],
      activeSessionId: null,
      openSessionIds: [],
      sideThreadSessionId: null,
      homeMode: false,
      homeIntent: "ask",
      spaceActive: {},
      lastBotSessionId: null,
      lastSpaceSessionId: null,
      transcriptStarts: {},
      live: EMPTY_LIVE,
      approvalResponder: null,
      mcpTools: [],
      mini: { open: false, minimized: false },
      focusSignal: 0,
      pendingPrefill: null,
      pendingAttachments: [],
      pendingSelections: [],

      hydrateSessions() {
        if (!hydrating) hydrating = hydrate();
        return hydrating;
      },

      async activateSpace(spaceId) {
        if (spaceId === GLOBAL_SPACE_ID) {
          if (!get().sessionsHydrated) await get().hydrateSessions();
          get().switchGlobalChat(get().spaceActive[GLOBAL_SPACE_ID] ?? ETERNAL_SESSION_ID);
          return;
        }
        if (!get().sessionsHydrated) {
          await get().hydrateSessions();
          if (get().activeSessionId && get().spaceActive[spaceId] === get().activeSessionId) return;
        }
        let changed = false;
        const remembered = get().spaceActive[spaceId];
        const rememberedRecord = find(remembered);
        if (rememberedRecord && !isGlobalSession(rememberedRecord) && rememberedRecord.spaceId !== spaceId) {
          update(rememberedRecord.id, { spaceId }, false);
          changed = true;
        }
        const inSpace = get().sessions.filter((s) => s.spaceId === spaceId);
        const wsConversation = useWorkspaceSessionsStore.getState().activeConversationBySession[defaultSessionId(spaceId)];
        let candidate = inSpace.find((s) => s.id === wsConversation) ?? inSpace.find((s) => s.id === remembered) ?? find(remembered);
        if (!candidate || candidate.spaceId !== spaceId || candidate.archived || isGlobalSession(candidate)) {
          const open = inSpace.filter((s) => !s.archived && s.id !== ETERNAL_SESSION_ID);
          candidate =
            open.find((s) => isPlaceholderTitle(s.title) && reusable(s)) ??
            mostRecent(open) ??
            (() => {
              const created = newRecord(spaceId);
              set({ sessions: [created, ...get().sessions] });
              changed = true;
              return created;
            })();
        }
        const id = candidate.id;
        if (registry.isEmpty(id)) await loadMessagesInto(id, "Failed to seed space active session messages:");
        if (changed) saveList();
        openTab(id);
        makeActive(spaceId, id);
      },

      newSession(spaceId = activeSpaceId()) {
        set({ homeMode: false });
        const active = find(get().activeSessionId);
        if (active && active.spaceId === spaceId && !isGlobalSession(active) && reusable(active)) {
          if (active.title !== NEW_CHAT_TITLE) update(active.id, { title: NEW_CHAT_TITLE });
          openTab(active.id);
          return active.id;
        }
        const untouched = get().sessions.find((s) => s.spaceId === spaceId && s.id !== ETERNAL_SESSION_ID && isPlaceholderTitle(s.title) && reusable(s));
        if (untouched) {
          if (untouched.title !== NEW_CHAT_TITLE) update(untouched.id, { title: NEW_CHAT_TITLE });
          openTab(untouched.id);
          makeActive(spaceId, untouched.id);
          return untouched.id;
        }
        trim((s) => s.spaceId === spaceId, SESSIONS_PER_SPACE - 1);
        const record = newRecord(spaceId);
        set({ sessions: [record, ...get().sessions] });
        openTab(record.id);
        saveList();
        makeActive(spaceId, record.id);
        return record.id;
      },

      newGlobalChat() {
        if (!get().sessionsHydrated) {
          const record = newRecord(GLOBAL_SPACE_ID);
          set({
            sessions: [record, ...get().sessions],
            activeSessionId: record.id,
            homeMode: false,
            spaceActive: { ...get().spaceActive, [GLOBAL_SPACE_ID]: record.id },
          });
          return record.id;
        }
        const active = find(get().activeSessionId);
        if (active && isGlobalSession(active) && registry.isEmpty(active.id)) {
          if (active.id !== ETERNAL_SESSION_ID && active.title !== NEW_CHAT_TITLE) update(active.id, { title: NEW_CHAT_TITLE });
          get().switchGlobalChat(active.id);
          return active.id;
        }
        trim((s) => isGlobalSession(s), SESSIONS_PER_SPACE - 1);
        const record = newRecord(GLOBAL_SPACE_ID);
        set({ sessions: [record, ...get().sessions], homeMode: false });
        saveList();
        makeActive(GLOBAL_SPACE_ID, record.id);
        return record.id;
      },

      switchGlobalChat(id) {
        const session = find(id);
        if (!session || !isGlobalSession(session)) return;
        makeActive(GLOBAL_SPACE_ID, id);
        void loadMessagesInto(id, "Failed to load messages for Ask Torvanel chat:");
      },

      switchSession(id) {
        const session = find(id);
        if (!session) return;
        if (isGlobalSession(session) && !session.botId) {
          get().switchGlobalChat(id);
          return;
        }
        openTab(id);
        const spaces = useSpacesStore.getState();
        const patch: Partial<SessionRecord> = {};
        if (!session.spaceId) patch.spaceId = spaces.activeId ?? DEFAULT_SPACE;
        if (session.archived) patch.archived = false;
        if (Object.keys(patch).length) update(id, patch);
        const spaceId = find(id)!.spaceId;
        if (spaceId && spaces.activeId !== spaceId && spaces.spaces.some((s) => s.id === spaceId)) spaces.setActive(spaceId);
        makeActive(spaceId, id);
        void loadMessagesInto(id, "Failed to load messages for session:");
      },

      openBotThread(botId, title, spaceId) {
        set({ homeMode: false });
        const active = find(get().activeSessionId);
        const reusable =
          active && !isSideThread(active) && active.id !== ETERNAL_SESSION_ID && (!isGlobalSession(active) || !!active.botId) && registry.isEmpty(active.id)
            ? active
            : undefined;
        const existing = get().sessions.find((s) => s.botId === botId && !isSideThread(s));
        const finishOpen = (id: string) => {
          set({ lastBotSessionId: id });
          get().focusInput();
          openAgentic();
        };
        if (existing) {
          if (reusable && reusable.id !== existing.id) get().deleteSession(reusable.id);
          set({ lastBotSessionId: existing.id });
          get().switchSession(existing.id);
          finishOpen(existing.id);
          return existing.id;
        }
        const name = title?.trim() || NEW_CHAT_TITLE;
        if (reusable) {
          const space = spaceId ?? (reusable.spaceId || activeSpaceId());
          update(reusable.id, { botId, title: name, spaceId: space, updatedAt: now() });
          openTab(reusable.id);
          makeActive(space, reusable.id);
          finishOpen(reusable.id);
          return reusable.id;
        }
        const space = spaceId ?? activeSpaceId();
        const record = newRecord(space, { botId, title: name });
        set({ sessions: [record, ...get().sessions] });
        openTab(record.id);
        saveList();
        makeActive(space, record.id);
        finishOpen(record.id);
        return record.id;
      },

      syncViewMode(mode) {
        const active = find(get().activeSessionId);
        const usable = (s: SessionRecord | undefined) => s && !s.archived;
        if (mode === "bots") {
          if (active && !active.botId) set({ lastSpaceSessionId: active.id });
          if (active?.botId) return;
          const last = find(get().lastBotSessionId);
          const target = last && last.botId && usable(last) ? last : mostRecent(get().sessions.filter((s) => s.botId && !s.archived && !isSideThread(s)));
          if (target) get().switchSession(target.id);
          else set({ activeSessionId: null, homeMode: true });
          return;
        }
        if (active?.botId) set({ lastBotSessionId: active.id });
        if (active && !active.botId) return;
        const last = find(get().lastSpaceSessionId);
        if (last && !last.botId && usable(last)) get().switchSession(last.id);
        else void get().activateSpace(activeSpaceId());
      },

      createSideThreadSession(parentSessionId) {
        const parent = find(parentSessionId);
        const spaceId = parent?.spaceId || useSpacesStore.getState().activeId || DEFAULT_SPACE;
        const record = newRecord(spaceId, {
          title: "Side Thread",
          isSideThread: true,
          parentSessionId: parentSessionId || NO_PARENT,
        });
        setSessions([record, ...get().sessions]);
        return record.id;
      },

      enterHomeMode(intent = "ask") {
        set({ activeSessionId: null, homeMode: true, homeIntent: intent });
      },

      closeSessionTab(id) {
        const session = find(id);
        if (id === ETERNAL_SESSION_ID || (session && isGlobalSession(session) && !session.botId)) return;
        const before = get().openSessionIds;
        const index = before.indexOf(id);
        const after = before.filter((x) => x !== id);
        set({ openSessionIds: after });
        storeOpenTabs();
        const ordinary = after.filter((x) => {
          const s = find(x);
          return x !== ETERNAL_SESSION_ID && !(s && isGlobalSession(s) && !s.botId);
        });
        if (ordinary.length === 0 && usePreferencesStore.getState().permanentDefaultBotEnabled) {
          get().openBotThread(DEFAULT_BOT_ID, "Torv");
          return;
        }
        if (get().activeSessionId !== id || after.length === 0) return;
        const next = after[Math.min(Math.max(index, 0), after.length - 1)];
        const target = find(next);
        if (!target) return;
        const spaces = useSpacesStore.getState();
        if (target.spaceId && spaces.activeId !== target.spaceId && spaces.spaces.some((s) => s.id === target.spaceId)) spaces.setActive(target.spaceId);
        get().switchSession(next);
      },

      reorderSessionTabsByGap(id, gap) {
        const all = get().openSessionIds;
        const isOrdinary = (x: string) => {
          const s = find(x);
          return x !== ETERNAL_SESSION_ID && !(s && isGlobalSession(s));
        };
        const ordinary = all.filter(isOrdinary);
        const from = ordinary.indexOf(id);
        if (from < 0) return;
        const to = Math.min(Math.max(Math.trunc(gap), 0), ordinary.length);
        if (to === from || to === from + 1) return;
        const moved = ordinary.filter((x) => x !== id);
        moved.splice(to > from ? to - 1 : to, 0, id);
        let k = 0;
        set({ openSessionIds: all.map((x) => (isOrdinary(x) ? moved[k++] : x)) });
        storeOpenTabs();
      },

      deleteSession(id) {
        const session = find(id);
        if (!session) return;
        const globals = get().sessions.filter((s) => isGlobalSession(s) && s.id !== id);
        if (id === ETERNAL_SESSION_ID && globals.length === 0) return;
        registry.drop(id);
        native.sessionDeleteSessionData(id).catch((error) => console.error("[torvanel] deleting session data failed:", error));
        for (const hook of hooks.deleted) {
          try {
            hook(id);
          } catch (error) {
            console.error("[torvanel] session deletion hook failed:", error);
          }
        }
        const openSessionIds = get().openSessionIds.filter((x) => x !== id);
        const rest = get().sessions.filter((s) => s.id !== id);
        set({ openSessionIds, sessions: rest });
        storeOpenTabs();
        const wasActive = get().activeSessionId === id;
        const global = isGlobalSession(session);
        let next: SessionRecord | undefined;
        if (wasActive) {
          if (global) next = mostRecent(rest.filter(isGlobalSession)) ?? rest.find((s) => s.id === ETERNAL_SESSION_ID);
          else
            next =
              openSessionIds.map((x) => rest.find((s) => s.id === x)).find((s) => s && s.spaceId === session.spaceId && !isGlobalSession(s)) ??
              mostRecent(rest.filter((s) => s.spaceId === session.spaceId && !isGlobalSession(s)));
        }
        const spaceKey = global ? GLOBAL_SPACE_ID : session.spaceId;
        if (get().spaceActive[spaceKey] === id && next) {
          set({ spaceActive: { ...get().spaceActive, [spaceKey]: next.id } });
          sendActive(spaceKey, next.id);
        }
        saveList();
        if (!wasActive) return;
        if (global && next) get().switchGlobalChat(next.id);
        else if (next) {
          set({ activeSessionId: next.id });
          activated(next.id);
        } else set({ activeSessionId: null });
      },

      archiveSession(id, archived) {
        const session = find(id);
        if (!session || isGlobalSession(session)) return;
        const value = archived ?? !session.archived;
        update(id, { archived: value, updatedAt: now() });
        if (value && get().sessionsHydrated && get().activeSessionId === id) get().enterHomeMode();
      },

      renameSession(id, title, options = {}) {
        const trimmed = title.trim();
        if (!trimmed || !find(id)) return;
        const at = now();
        update(id, options.ai ? { title: trimmed, updatedAt: at, aiTitledAt: at } : { title: trimmed, updatedAt: at });
      },

      addSession(session) {
        if (find(session.id)) return;
        set({ sessions: [session, ...get().sessions] });
      },

      setSessionWorktree(id, path, branch) {
        if (!find(id)) return;
        update(id, { worktreePath: path ?? undefined, worktreeBranch: branch ?? undefined });
      },

      setSessionDevice(id, target, distro = null) {
        if (!find(id)) return;
        update(id, { deviceTarget: target, deviceDistro: distro });
      },

      setSessionSpace(id, spaceId) {
        const session = find(id);
        if (!session || isGlobalSession(session) || spaceId === GLOBAL_SPACE_ID || session.spaceId === spaceId) return;
        update(id, { spaceId, updatedAt: now() });
        // The space it left forgets it: coming back there would otherwise pull the chat back.
        const spaceActive = { ...get().spaceActive, [spaceId]: id };
        if (session.spaceId && spaceActive[session.spaceId] === id) delete spaceActive[session.spaceId];
        set({ spaceActive });
        sendActive(spaceId, id);
        const spaces = useSpacesStore.getState();
        if (spaces.spaces.some((s) => s.id === spaceId)) spaces.setActive(spaceId);
      },

      async forkSession(id) {
        let messages: PageMessage[];
        try {
          messages = asMessages(await native.sessionLoadMessages(id));
        } catch (error) {
          console.error("[torvanel] loading messages to fork failed:", error);
          return null;
        }
        if (messages.length === 0) return null;
        const source = find(id);
        const forkId = newSessionId();
        const suffix = forkId.replace(/^s-/, "");
        const copies = messages.map((m) => ({ ...m, id: `${m.id}-${suffix}` }));
        try {
          await native.sessionSaveMessages(forkId, copies, true);
        } catch (error) {
          console.error("[torvanel] saving forked messages failed:", error);
          return null;
        }
        const at = now();
        const record: SessionRecord = {
          id: forkId,
          title: `(Fork) ${source?.title || "Ask Torvanel"}`,
          spaceId: source?.spaceId || DEFAULT_SPACE,
          createdAt: at,
          updatedAt: at,
        };
        const running = registry.chats.get(id);
        if (running && (running.status === "submitted" || running.status === "streaming")) {
          try {
            running.stop();
          } catch {
            // the fork is made all the same
          }
        }
        registry.seeds.set(forkId, copies);
        setSessions([record, ...get().sessions]);
        if (!isGlobalSession(record)) openTab(forkId);
        makeActive(record.spaceId || GLOBAL_SPACE_ID, forkId);
        return forkId;
      },

      async exportSession(id) {
        const meta = find(id);
        if (!meta) return null;
        let messages: PageMessage[];
        try {
          messages = asMessages(await native.sessionLoadMessages(id));
        } catch (error) {
          console.error("Failed to export session:", error);
          return null;
        }
        const { aiTitledAt: _memoryOnly, ...stored } = meta;
        return JSON.stringify({ meta: stored, messages }, null, 2);
      },

      async importSession(json) {
        try {
          const parsed = JSON.parse(json) as unknown;
          if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not an object");
          const { meta, messages } = parsed as { meta?: unknown; messages?: unknown };
          if (!meta || typeof meta !== "object" || !Array.isArray(messages)) throw new Error("meta and a messages list are required");
          const spaceId = activeSpaceId();
          const title = typeof (meta as { title?: unknown }).title === "string" && (meta as { title: string }).title.trim();
          const record = newRecord(spaceId, { title: title || "Imported Chat" });
          await native.sessionSaveMessages(record.id, messages, true);
          firstSaveDue.delete(record.id);
          registry.seeds.set(record.id, messages as PageMessage[]);
          setSessions([record, ...get().sessions]);
          openTab(record.id);
          makeActive(spaceId, record.id);
          return record.id;
        } catch (error) {
          console.error("Failed to import session:", error);
          return null;
        }
      },

      persistMessages(id, messages) {
        if (!messages.length) return;
        const at = now();
        for (const m of messages) if (m.createdAt === undefined) m.createdAt = at;
        const pending = registry.pendingSaves.get(id);
        if (pending) clearTimeout(pending.timer);
        const timer = setTimeout(() => void get().flushPersist(id), MESSAGE_SAVE_DEBOUNCE_MS);
        registry.pendingSaves.set(id, { messages, timer });
        // The chat's activity is its newest message: a chat reopened and saved again keeps its age.
        get().scheduleSessionTouch(id, messages.reduce((t, m) => Math.max(t, typeof m.createdAt === "number" ? m.createdAt : 0), 0) || at);
        const session = find(id);
        if (session && isPlaceholderTitle(session.title)) {
          const title = deriveTitle(messages);
          if (title !== session.title) update(id, { title, updatedAt: now() });
        }
      },

      async flushPersist(id) {
        const ids = id === undefined ? [...registry.pendingSaves.keys()] : [id];
        await Promise.all(
          ids.map(async (sessionId) => {
            const pending = registry.pendingSaves.get(sessionId);
            if (!pending) return;
            clearTimeout(pending.timer);
            registry.pendingSaves.delete(sessionId);
            try {
              await native.sessionSaveMessages(sessionId, pending.messages, firstSaveDue.has(sessionId));
              firstSaveDue.delete(sessionId);
            } catch (error) {
              console.error("[torvanel] saving messages failed:", error);
            }
          }),
        );
      },

      scheduleSessionTouch(id, when) {
        const pending = registry.pendingTouches.get(id);
        if (pending) clearTimeout(pending);
        registry.pendingTouches.set(
          id,
          setTimeout(() => {
            registry.pendingTouches.delete(id);
            const session = find(id);
            const at = when ?? now();
            if (session && at > session.updatedAt) update(id, { updatedAt: at });
          }, SESSION_TOUCH_DEBOUNCE_MS),
        );
      },

      async loadOlderTranscript(id, pageSize = TRANSCRIPT_PAGE_SIZE) {
        const size = Number.isFinite(pageSize) && pageSize > 0 ? Math.max(1, Math.floor(pageSize)) : TRANSCRIPT_PAGE_SIZE;
        let messages = registry.messagesOf(id);
        if (!messages || messages.length === 0) {
          try {
            messages = asMessages(await native.sessionLoadMessages(id));
            if (messages.length) registry.give(id, messages);
          } catch (error) {
            console.error("Failed to load transcript page for session:", error);
            return { messages: [], hasOlder: false };
          }
        }
        const tail = transcriptTailStart(messages.length);
        const stored = get().transcriptStarts[id];
        const start = Math.min(Math.max(stored ?? tail, 0), tail);
        if (start === 0) return { messages: [], hasOlder: false };
        const nextStart = Math.max(0, start - size);
        const shown = new Set(messages.slice(start).map((m) => m.id));
        const page = messages.slice(nextStart, start).filter((m) => !shown.has(m.id));
        set({ transcriptStarts: { ...get().transcriptStarts, [id]: nextStart } });
        return { messages: page, hasOlder: nextStart > 0 };
      },

      transcriptTailStart,

      touchChat(id, chat) {
        const keep = new Set(get().openSessionIds);
        const active = get().activeSessionId;
        if (active) keep.add(active);
        registry.touch(id, chat, keep, (evicted) => void get().flushPersist(evicted));
      },
      getChat: (id) => registry.chats.get(id ?? get().activeSessionId ?? ""),
      stop() {
        const chat = registry.chats.get(get().activeSessionId ?? "");
        if (chat) chat.stop();
      },
      isSessionEmpty: (id) => registry.isEmpty(id),
      seedMessages: (id, messages) => void registry.seeds.set(id, messages),
      takeSeeds: (id) => registry.takeSeeds(id),

      openMini: () => set({ mini: { open: true, minimized: false } }),
      closeMini: () => set({ mini: { open: false, minimized: false } }),
      minimizeMini: () => set({ mini: { open: true, minimized: true } }),
      toggleMini() {
        const { open, minimized } = get().mini;
        set({ mini: open && !minimized ? { open: false, minimized: false } : { open: true, minimized: false } });
      },
      focusInput(prefill = null, attachments = []) {
        set({
          mini: { open: true, minimized: false },
          focusSignal: get().focusSignal + 1,
          pendingPrefill: prefill,
          ...(attachments.length ? { pendingAttachments: attachments } : {}),
        });
      },
      consumePrefill() {
        const value = get().pendingPrefill;
        set({ pendingPrefill: null });
        return value;
      },
      consumeAttachments() {
        const value = get().pendingAttachments;
        set({ pendingAttachments: [] });
        return value;
      },
      attachSelection(text, source) {
        if (!text.trim()) return;
        set({
          mini: { open: true, minimized: false },
          focusSignal: get().focusSignal + 1,
          pendingSelections: [...get().pendingSelections, { id: selectionId(), text: text.trim(), source }],
        });
      },
      consumeSelections() {
        const value = get().pendingSelections;
        set({ pendingSelections: [] });
        return value;
      },
      setLive: (live) => set({ live: { ...EMPTY_LIVE, ...(live ?? {}) } }),
      setApprovalResponder: (responder) => set({ approvalResponder: responder }),
      respondToApproval(approvalId, approved, forSession, always) {
        return get().approvalResponder?.(approvalId, approved, forSession, always);
      },
      setMcpTools: (tools) => set({ mcpTools: tools }),
      setSideThreadSession: (id) => set({ sideThreadSessionId: id }),
      sessionsIdle: () => sync.idle(),
    };
  };
}
