// The frame's side of the chat store: it hydrates the sessions once the spaces are back,
// installs the `live` bridge to the workspace (terminals, the space's root, previews), keeps
// the chat's active conversation and the active workspace session in step, lets a space
// switch activate the space's chat, writes pending message saves before the page goes, loads
// the permission rules and runs the per-chat run bridges.
import { installApiKeyReload } from "../../features/chat/engine/models/reloadKeys";
import type { StoreApi } from "zustand";

import { permissionEngine } from "../../features/chat/engine/permissions/permissionEngine";
import { installRunBridges } from "../../features/chat/engine/permissions/runBridge";
import { openRunReview, reviewStore } from "../../features/review";
import { addToTestHandle } from "../../platform/testHandle";
import { chatRuntime, installChatRuntime } from "../../features/chat/engine/runtime";
import { installUiToolBroadcasts } from "../../features/chat/engine/tools/globalRequests";
import { plugLanguageSessions } from "../../features/chat/engine/tools/lspTool";
import { acquireHeadlessSession } from "../../features/editor/lsp/manager";
import { installComposerDispatch } from "../../features/chat/composer/Composer";
import { useChatStore, type ChatStore } from "../../features/chat/engine/store";
import { isGlobalSession } from "../../features/chat/engine/store/types";
import type { LiveBridge } from "../../features/chat/engine/store/sessions";
import { leafCwd, leafIds } from "../../workspace/panes/paneTree";
import { agentWorkingFolder, agentWorkspaceRoot, resolveExplorerRoot } from "../../workspace/spaces/explorerRoot";
import { activeSpaceRoot, useSpacesStore } from "../../workspace/spaces/spacesStore";
import { useFrameEnvStore } from "../../platform/frameEnv";
import { useWorkspaceSessionsStore } from "../../workspace/spaces/workspaceSessions";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";
import { useSidePaneStore } from "../../workspace/layout/sidePaneStore";
import { installedTerminalPort } from "../../workspace/tabs/terminalPort";
import type { TerminalTab } from "../../workspace/tabs/types";
import * as engine from "../../features/terminal/engine";
import { redactSecrets } from "../../features/chat";
import { native } from "../../platform/native/native";
import { installManagedAgentPruning, spawnManagedAgent, type SpawnDeps } from "./managedAgent";

export interface ChatWiringDeps {
  tabs: TabsStore;
  chat?: StoreApi<ChatStore>;
  // The terminal engine's operations the bridge uses (tests give their own).
  terminal?: Pick<typeof engine, "writeToLeaf" | "getBuffer" | "getSelection"> & Partial<Pick<typeof engine, "pasteIntoLeaf">>;
  // What starting a managed coding agent uses besides the tabs (tests give their own).
  agents?: Omit<SpawnDeps, "tabs">;
}

// The terminal text the agent reads: the last lines of a pane, secrets masked.
export const AGENT_READ_LINES = 300;
const readMasked = (read: (leafId: string, lines: number) => string, leafId: string) => redactSecrets(read(leafId, AGENT_READ_LINES));
const maskSelection = (text: string | null) => (text === null ? null : redactSecrets(text));
const liveAgentDeps = (): Omit<SpawnDeps, "tabs"> => ({
  port: installedTerminalPort,
  writeSafe: engine.writeSafe,
  getBuffer: engine.getBuffer,
  enableHooks: (agent) => native.agentEnableHooks(agent),
});

function activeTerminal(tabs: TabsStore): TerminalTab | null {
  const model = tabs.getState();
  const id = activeTabId(model);
  const tab = model.tabs.find((t) => t.id === id);
  if (tab?.kind === "terminal") return tab;
  // The chat tab is active while the user talks to the agent: its space's last terminal is meant.
  const space = useSpacesStore.getState().activeId;
  const terminals = model.tabs.filter((t): t is TerminalTab => t.kind === "terminal" && t.spaceId === space);
  return terminals[terminals.length - 1] ?? null;
}

// The root and the working folder the agent is given, from the active space, its explorer and
// the active tab.
const spaceRoot = () => agentWorkspaceRoot(activeSpaceRoot(), useFrameEnvStore.getState().home);

function agentCwd(tabs: TabsStore): string | null {
  const root = spaceRoot();
  const model = tabs.getState();
  const id = activeTabId(model);
  const active = model.tabs.find((t) => t.id === id) ?? null;
  const spaces = useSpacesStore.getState();
  const space = spaces.spaces.find((s) => s.id === spaces.activeId);
  const candidate =
    active?.kind === "terminal"
      ? (leafCwd(active.paneTree, active.activeLeafId) ?? active.cwd ?? null)
      : resolveExplorerRoot({
          activeTab: active,
          home: useFrameEnvStore.getState().home,
          spaceId: spaces.activeId,
          spaceRoot: space?.root ?? null,
          spaceLastCwd: space?.lastCwd ?? null,
        }).explorerRoot;
  return agentWorkingFolder(candidate, root);
}

export function pasteInto(paste: typeof engine.pasteIntoLeaf, leafId: string, text: string): ReturnType<LiveBridge["pasteIntoActivePty"]> {
  const write = paste(leafId, text);
  return write.ok ? { ok: true } : { ok: false, reason: write.reason };
}

// The bridge the chat engine reads the workspace through; answers are taken at call time.
export function liveBridge(deps: ChatWiringDeps): Partial<LiveBridge> {
  const term = deps.terminal ?? engine;
  const leaf = () => {
    const tab = activeTerminal(deps.tabs);
    return tab ? { tab, leaf: tab.activeLeafId } : null;
  };
  const live: Partial<LiveBridge> = {
    getCwd: () => agentCwd(deps.tabs),
    getWorkspaceRoot: spaceRoot,
    isActiveTerminalPrivate: () => leaf()?.tab.private === true,
    getTerminalContext: () => {
      const at = leaf();
      // A private terminal gives the agent nothing.
      if (!at || at.tab.private) return null;
      return {
        leafId: at.leaf,
        cwd: leafCwd(at.tab.paneTree, at.leaf) ?? at.tab.cwd ?? null,
        buffer: readMasked(term.getBuffer, String(at.leaf)),
        selection: maskSelection(term.getSelection(String(at.leaf))),
      };
    },
    injectIntoActivePty: (text: string) => {
      const at = leaf();
      return at ? term.writeToLeaf(String(at.leaf), text) : false;
    },
    // A code block's "Run": several lines go only inside bracketed paste, so nothing runs.
    pasteIntoActivePty: (text: string) => {
      const at = leaf();
      return at && term.pasteIntoLeaf ? pasteInto(term.pasteIntoLeaf, String(at.leaf), text) : { ok: false, reason: null };
    },
    getActiveFile: () => {
      const model = deps.tabs.getState();
      const tab = model.tabs.find((t) => t.id === activeTabId(model));
      return tab && (tab.kind === "editor" || tab.kind === "markdown") ? { path: tab.path } : null;
    },
    openPreview: (url: string) => {
      if (!url) return false;
      deps.tabs.getState().newPreviewTab(url);
      return true;
    },
    readLeafBuffer: (leafId: unknown) => {
      const tab = deps.tabs.getState().tabs.find((t): t is TerminalTab => t.kind === "terminal" && leafIds(t.paneTree).includes(Number(leafId)));
      if (!tab || tab.private) return null;
      return readMasked(term.getBuffer, String(leafId));
    },
    spawnManagedAgent: (task: unknown, sessionId: unknown) =>
      spawnManagedAgent({ tabs: deps.tabs, ...(deps.agents ?? liveAgentDeps()) }, live.getCwd!(), task, sessionId),
  };
  return live;
}

// The workspace session the frame shows: the tabs model's active one.
const activeWorkspaceSession = (tabs: TabsStore) => tabs.getState().activeSessionId;

// Conversation sync, both ways. Only a chat of the workspace session's own space is recorded
// for it: a global chat belongs to no space and would drag every space to it.
export function installConversationSync(tabs: TabsStore, chat: StoreApi<ChatStore>): () => void {
  let seenWs = activeWorkspaceSession(tabs);
  let seenChat = chat.getState().activeSessionId;

  const followWorkspace = () => {
    const ws = activeWorkspaceSession(tabs);
    if (ws === seenWs) return;
    seenWs = ws;
    const state = chat.getState();
    if (!state.sessionsHydrated) return;
    const recorded = useWorkspaceSessionsStore.getState().activeConversationBySession[ws];
    if (!recorded || recorded === state.activeSessionId) return;
    const target = state.sessions.find((s) => s.id === recorded);
    if (target && !isGlobalSession(target)) state.switchSession(recorded);
  };

  const recordChat = () => {
    const state = chat.getState();
    const id = state.activeSessionId;
    if (id === seenChat) return;
    seenChat = id;
    if (!id || !state.sessionsHydrated) return;
    const session = state.sessions.find((s) => s.id === id);
    if (!session || isGlobalSession(session)) return;
    const ws = activeWorkspaceSession(tabs);
    const wsRecord = useWorkspaceSessionsStore.getState().sessions.find((s) => s.id === ws);
    if (wsRecord && wsRecord.spaceId !== session.spaceId) return;
    if (!wsRecord && ws !== `ws-${session.spaceId}`) return;
    if (useWorkspaceSessionsStore.getState().activeConversationBySession[ws] === id) return;
    useWorkspaceSessionsStore.getState().setActiveConversation(ws, id);
  };

  const stopTabs = tabs.subscribe(followWorkspace);
  const stopChat = chat.subscribe(recordChat);
  return () => {
    stopTabs();
    stopChat();
  };
}

// A space switch after start-up shows that space's chat, unless the chat shows a global one.
export function installSpaceChat(chat: StoreApi<ChatStore>): () => void {
  let seen = useSpacesStore.getState().activeId;
  return useSpacesStore.subscribe((s) => {
    if (s.activeId === seen) return;
    seen = s.activeId;
    const state = chat.getState();
    if (!s.activeId || !state.sessionsHydrated) return;
    const current = state.sessions.find((x) => x.id === state.activeSessionId);
    if (current && isGlobalSession(current)) return;
    if (current && current.spaceId === s.activeId) return;
    void state.activateSpace(s.activeId);
  });
}

// Hydrates once the spaces store is back (the active space decides the first chat).
function hydrateWhenSpacesAre(chat: StoreApi<ChatStore>): () => void {
  const go = () =>
    void chat
      .getState()
      .hydrateSessions()
      .catch((error) => console.error("Failed to load sessions:", error));
  if (useSpacesStore.getState().hydrated) {
    go();
    return () => {};
  }
  const stop = useSpacesStore.subscribe((s) => {
    if (!s.hydrated) return;
    stop();
    go();
  });
  return stop;
}

export function installChatWiring(deps: ChatWiringDeps): () => void {
  const chat = deps.chat ?? useChatStore;
  const flush = () => void chat.getState().flushPersist();
  const onHidden = () => {
    if (document.visibilityState === "hidden") flush();
  };
  window.addEventListener("pagehide", flush);
  window.addEventListener("beforeunload", flush);
  document.addEventListener("visibilitychange", onHidden);
  void permissionEngine.load();
  // A finished run in a project opens the review of the files it changed.
  chatRuntime.plugSeams({ turnChangedFiles: (run) => void openRunReview(run) });
  addToTestHandle("review", { store: reviewStore });
  const diffTabs = {
    // The waiting change shows beside the chat that asks for it, where its menu can be reached.
    openAiDiffTab: (o: Parameters<ReturnType<TabsStore["getState"]>["openAiDiffTab"]>[0]) => {
      const id = deps.tabs.getState().openAiDiffTab(o);
      const session = chat.getState().activeSessionId;
      if (session) useSidePaneStore.getState().open(session, id);
      return id;
    },
    closeAiDiffTab: (approvalId: string) => deps.tabs.getState().closeAiDiffTab(approvalId),
  };
  const stops = [
    hydrateWhenSpacesAre(chat),
    installConversationSync(deps.tabs, chat),
    installSpaceChat(chat),
    installRunBridges({ chat, tabs: diffTabs, dismissReview: () => reviewStore.getState().dismiss() }),
    installChatRuntime(),
    installUiToolBroadcasts(),
    installComposerDispatch(),
    // Keys changed in any window's settings reach this window's chat.
    installApiKeyReload(),
    plugLanguageSessions(acquireHeadlessSession),
    installManagedAgentPruning(deps.tabs),
  ];
  return () => {
    stops.forEach((stop) => stop());
    window.removeEventListener("pagehide", flush);
    window.removeEventListener("beforeunload", flush);
    document.removeEventListener("visibilitychange", onHidden);
  };
}

// The layout that shows the workspace installs the bridge the agent reaches the live page
// through, and takes it away again when it goes.
export function installLiveBridge(deps: ChatWiringDeps): () => void {
  const chat = deps.chat ?? useChatStore;
  chat.getState().setLive(liveBridge(deps));
  return () => chat.getState().setLive(null);
}
