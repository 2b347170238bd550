// Ties spaces, workspace sessions and tabs together: every space gets a workspace session
// (adoption), the active space's session becomes the tabs model's active session (binding),
// and tabs pointing at no known session are stamped or repaired with their space's session.
import { native } from "../../platform/native/native";
import type { TabsStore } from "../tabs/tabsModel";
import { activeTabId } from "../tabs/tabsModel";
import type { Tab } from "../tabs/types";
import { useSpacesStore } from "./spacesStore";
import { defaultSessionId, useWorkspaceSessionsStore } from "./workspaceSessions";

// Adopts every space that has no workspace session yet (every space when loading failed).
export async function adoptSpaces(spaceIds: readonly string[]): Promise<void> {
  const store = useWorkspaceSessionsStore;
  const loaded = await store.getState().loadWorkspaceSessions();
  const missing = loaded ? spaceIds.filter((id) => store.getState().forSpace(id).length === 0) : [...spaceIds];
  for (const spaceId of missing) {
    try {
      const answer = await native.workspaceSessionAdopt(spaceId, "Main");
      store.getState().upsert(answer.session);
    } catch (error) {
      console.warn("[torvanel] adopting a workspace session failed for space", spaceId, error);
    }
  }
  await store.getState().loadWorkspaceSessions();
}

export function sessionForSpace(spaceId: string): string {
  return useWorkspaceSessionsStore.getState().activeBySpace[spaceId] ?? defaultSessionId(spaceId);
}

// The tabs with their sessions mended, or null when nothing needed it.
export function repairTabSessions(tabs: readonly Tab[], known: ReadonlySet<string>, sessionOf: (spaceId: string) => string | null): Tab[] | null {
  const repaired: number[] = [];
  let changed = false;
  const next = tabs.map((tab) => {
    if (tab.sessionId && known.has(tab.sessionId)) return tab;
    const session = sessionOf(tab.spaceId);
    if (!session || session === tab.sessionId) return tab;
    if (tab.sessionId) repaired.push(tab.id);
    changed = true;
    return { ...tab, sessionId: session };
  });
  if (repaired.length) console.warn("[p3a] repaired tabs pointing at a missing workspace session:", repaired);
  return changed ? next : null;
}

// Keeps the three in step for as long as the frame lives; the returned function stops it.
export function installSessionBinding(tabs: TabsStore): () => void {
  let adoptedFor = "";
  const run = () => {
    const spaces = useSpacesStore.getState();
    const sessions = useWorkspaceSessionsStore.getState();
    if (!spaces.hydrated) return;
    const ids = spaces.spaces.map((s) => s.id);
    const key = ids.join("\n");
    if (key !== adoptedFor) {
      adoptedFor = key;
      void adoptSpaces(ids);
    }
    if (spaces.activeId) {
      const session = sessionForSpace(spaces.activeId);
      const model = tabs.getState();
      model.bindSpaceSession(spaces.activeId, session);
      if (model.activeSessionId !== session) model.activateSession(session, activeTabId(model) ?? 0);
    }
    if (sessions.hydrated && tabs.getState().tabs.length) {
      const known = new Set(sessions.sessions.map((s) => s.id));
      const spaceIds = new Set(ids);
      const fixed = repairTabSessions(tabs.getState().tabs, known, (spaceId) => {
        if (!spaceIds.has(spaceId)) return null;
        return sessions.activeBySpace[spaceId] ?? defaultSessionId(spaceId);
      });
      if (fixed) tabs.setState({ tabs: fixed });
    }
  };
  const a = useSpacesStore.subscribe(run);
  const b = useWorkspaceSessionsStore.subscribe(run);
  run();
  return () => {
    a();
    b();
  };
}
