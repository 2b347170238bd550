// The chats as the frame shows them until the chat column exists: the session tabs with the
// "Ask Torvanel" chats, the list of a space's chats with their actions (switch, fork, export,
// rename, archive, delete), "New chat", import of an exported file, and the active chat's
// transcript as plain text. The space switcher's expanded row shows the same list.
import { useStartupPaintMark } from "../../../platform/startupMarks";
import { useEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";
import { useStore, type StoreApi } from "zustand";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../../kit/controls/controls";
import { buttonClass } from "../../../kit/controls/primitives";
import { dialog } from "../../../platform/host";
import { native } from "../../../platform/native/native";
import { textOf } from "../../../platform/native/replies/files";
import { useSpacesStore } from "../../../workspace/spaces/spacesStore";
import { ChatColumn, PendingChatColumn } from "../transcript/ChatColumn";
import { exportSessionToFile } from "../engine/sessionExport";
import { useChatStore, type ChatStore } from "../engine/store";
import { isGlobalSession, isSideThread, type SessionRecord } from "../engine/store/types";
import { Icon } from "../../../kit/icons";
import { chatListFolds } from "./listFold";
import { markHiddenEnds, onStripPanStart, onStripWheel } from "../../../kit/controls/scrollStrip";

export const IMPORT_DIALOG = { title: "Import session", multiple: false, filters: [{ name: "Torvanel session", extensions: ["json"] }] };

// A space's chats for the lists: newest activity first, side threads and archived chats out.
export function spaceChats(sessions: readonly SessionRecord[], spaceId: string): SessionRecord[] {
  return sessions.filter((s) => s.spaceId === spaceId && !isGlobalSession(s) && !isSideThread(s) && !s.archived).sort((a, b) => b.updatedAt - a.updatedAt);
}

// Whether the element is now narrow enough for the list to fold, followed as it resizes.
function useListFolds(el: RefObject<HTMLElement | null>, mounted: boolean): boolean {
  const [folds, setFolds] = useState(false);
  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const measure = () => setFolds(chatListFolds(node.clientWidth));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [el, mounted]);
  return folds;
}

export const globalChats = (sessions: readonly SessionRecord[]) =>
  sessions.filter((s) => isGlobalSession(s) && !isSideThread(s)).sort((a, b) => b.updatedAt - a.updatedAt);

// Switching to a chat of another space activates that space first.
export function openChat(store: StoreApi<ChatStore>, session: SessionRecord): void {
  const spaces = useSpacesStore.getState();
  if (!isGlobalSession(session) && session.spaceId !== spaces.activeId && spaces.spaces.some((s) => s.id === session.spaceId))
    spaces.setActive(session.spaceId);
  store.getState().switchSession(session.id);
}

// The chat of the list that an exported file was made from (same id), if it is still there:
// importing it again makes a copy, and the user is told so.
export function alreadyListed(json: string, sessions: readonly SessionRecord[]): SessionRecord | null {
  try {
    const id = (JSON.parse(json) as { meta?: { id?: unknown } } | null)?.meta?.id;
    return (typeof id === "string" && sessions.find((s) => s.id === id)) || null;
  } catch {
    return null;
  }
}
export const importedCopyText = (session: SessionRecord) => `"${session.title || "Ask Torvanel"}" is already in your chats; it was imported as a copy.`;
export const deleteChatText = (session: SessionRecord) => `"${session.title || "Ask Torvanel"}" and its messages will be deleted. This cannot be undone.`;

export async function importSessionFromFile(store: StoreApi<ChatStore> = useChatStore): Promise<string | null> {
  try {
    const picked = await dialog.open(IMPORT_DIALOG);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return null;
    const text = textOf(await native.readFile(path)) ?? "";
    const already = alreadyListed(text, store.getState().sessions);
    const id = await store.getState().importSession(text);
    if (id && already) toast(importedCopyText(already));
    return id;
  } catch (error) {
    console.error("Failed to import session:", error);
    return null;
  }
}

// A chat row's dot: running while a turn runs, red when the last one stopped on an error.
export function runDot(meta: { status?: string; error?: string | null } | undefined): { state: "running" | "error"; title: string } | null {
  if (!meta) return null;
  if (meta.status === "error" || (meta.error && meta.status !== "retry")) return { state: "error", title: "Stopped — error" };
  if (meta.status === "thinking" || meta.status === "streaming" || meta.status === "retry") return { state: "running", title: "Running" };
  return null;
}

function SessionItem({ store, session, active }: { store: StoreApi<ChatStore>; session: SessionRecord; active: boolean }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const s = () => store.getState();
  const action = buttonClass("ghost", "icon-xs");
  const global = isGlobalSession(session);
  // The record itself is selected (a fresh object from the selector would re-render forever).
  const run = runDot(useStore(store, (x) => x.sessionAgentMeta[session.id]));
  return (
    <li className={`chat-session${active ? " active" : ""}`} data-chat-session={session.id}>
      {run && <span className={`tv-status-dot ${run.state}`} title={run.title} aria-label={run.title} data-status-dot={run.state} />}
      {renaming !== null ? (
        <input
          aria-label="Session title"
          autoFocus
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              s().renameSession(session.id, renaming);
              setRenaming(null);
            } else if (e.key === "Escape") setRenaming(null);
          }}
          onBlur={() => setRenaming(null)}
        />
      ) : (
        <button className={buttonClass("ghost", "sm", "chat-session-title")} onClick={() => openChat(store, session)}>
          {session.title || "Ask Torvanel"}
        </button>
      )}
      <span className="chat-session-actions">
        <button className={action} aria-label="Fork session" title="Fork session" onClick={() => void s().forkSession(session.id)}>
          <Icon name="fork" />
        </button>
        <button className={action} aria-label="Export session" title="Export session" onClick={() => void exportSessionToFile(session.id, store)}>
          <Icon name="download" />
        </button>
        <button className={action} aria-label="Rename session" title="Rename session" onClick={() => setRenaming(session.title)}>
          <Icon name="edit" />
        </button>
        {!global && (
          <button className={action} aria-label="Archive session" title="Archive session" onClick={() => s().archiveSession(session.id, true)}>
            <Icon name="archive" />
          </button>
        )}
        <button className={action} aria-label="Delete session" title="Delete session" onClick={() => setDeleting(true)}>
          <Icon name="trash" />
        </button>
      </span>
      <AlertDialog open={deleting} onOpenChange={setDeleting}>
        <AlertDialogContent size="sm" data-delete-chat={session.id}>
          <AlertDialogHeader>
            <AlertDialogTitle>Delete chat?</AlertDialogTitle>
            <AlertDialogDescription>{deleteChatText(session)}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction variant="destructive" onClick={() => void s().deleteSession(session.id)}>
              Delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </li>
  );
}

// A space's chats (the switcher's expanded row uses it alone).
export function SpaceChatList({ spaceId, store = useChatStore }: { spaceId: string; store?: StoreApi<ChatStore> }) {
  const sessions = useStore(store, (s) => s.sessions);
  const activeId = useStore(store, (s) => s.activeSessionId);
  const unavailable = useStore(store, (s) => s.sessionsUnavailable);
  const list = spaceChats(sessions, spaceId);
  return (
    <div className="chat-session-list" data-chat-space={spaceId}>
      {unavailable && <div className="chat-sessions-unavailable">Chat history is unavailable for now</div>}
      <button
        className={buttonClass("outline", "sm", "chat-new")}
        onClick={() => {
          const id = store.getState().newSession(spaceId);
          const session = store.getState().sessions.find((x) => x.id === id);
          if (session) openChat(store, session);
        }}
      >
        New chat
      </button>
      {list.length === 0 ? (
        <div className="chat-sessions-empty">No sessions yet</div>
      ) : (
        <ul>
          {list.map((session) => (
            <SessionItem key={session.id} store={store} session={session} active={session.id === activeId} />
          ))}
        </ul>
      )}
    </div>
  );
}

// The agentic tab's content: session tabs, the space's chats or the global ones, the transcript.
export function ChatSessions({ store = useChatStore }: { store?: StoreApi<ChatStore> }) {
  const hydrated = useStore(store, (s) => s.sessionsHydrated);
  const sessions = useStore(store, (s) => s.sessions);
  const openIds = useStore(store, (s) => s.openSessionIds);
  const activeId = useStore(store, (s) => s.activeSessionId);
  const homeMode = useStore(store, (s) => s.homeMode);
  const spaceId = useSpacesStore((s) => s.activeId) ?? "default";
  const active = sessions.find((s) => s.id === activeId) ?? null;
  const global = active ? isGlobalSession(active) : false;
  useStartupPaintMark(hydrated ? "chats-listed" : "chats-loading");
  const box = useRef<HTMLDivElement>(null);
  const folds = useListFolds(box, hydrated);
  const [listOpen, setListOpen] = useState(false);
  // The folded list, once opened over the chat, closes when a chat is chosen from it.
  useEffect(() => setListOpen(false), [activeId]);
  // Until the list arrives the column is drawn with its composer, which already takes keys;
  // only the list's place says it is loading.
  const tabs = openIds.map((id) => sessions.find((s) => s.id === id)).filter((s): s is SessionRecord => !!s && s.spaceId === spaceId);
  return (
    <div
      className={`chat-sessions${hydrated ? "" : " loading"}`}
      data-chat-sessions
      data-list-folded={folds || undefined}
      ref={box}
      onKeyDown={(e) => {
        if (e.key === "Escape" && folds && listOpen) setListOpen(false);
      }}
    >
      <div className="chat-session-tabs tv-scroll-strip" role="tablist" ref={markHiddenEnds} onWheel={onStripWheel} onPointerDown={onStripPanStart}>
        {folds && (
          <button
            className={buttonClass("ghost", "icon-sm", "chat-list-toggle")}
            aria-label={listOpen ? "Hide chats" : "Show chats"}
            title={listOpen ? "Hide chats" : "Show chats"}
            aria-expanded={listOpen}
            onClick={() => setListOpen(!listOpen)}
          >
            <Icon name="list" />
          </button>
        )}
        <button
          role="tab"
          aria-selected={global}
          className={buttonClass("ghost", "sm", `chat-session-tab global${global ? " active" : ""}`)}
          onClick={() => void store.getState().activateSpace("ask-torvanel-global")}
        >
          Ask Torvanel
        </button>
        {global && (
          <button className={buttonClass("ghost", "sm", "chat-session-tab")} onClick={() => void store.getState().activateSpace(spaceId)}>
            Space chats
          </button>
        )}
        {tabs.map((s) => (
          <span key={s.id} role="tab" aria-selected={s.id === activeId} className={`chat-session-tab${s.id === activeId ? " active" : ""}`}>
            <button className={buttonClass("ghost", "sm")} onClick={() => store.getState().switchSession(s.id)}>
              {s.title}
            </button>
            <button className={buttonClass("ghost", "icon-2xs")} aria-label={`Close ${s.title}`} onClick={() => store.getState().closeSessionTab(s.id)}>
              ×
            </button>
          </span>
        ))}
        <button
          className={buttonClass("ghost", "icon-sm", "chat-import")}
          aria-label="Import session"
          title="Import session"
          disabled={!hydrated}
          onClick={() => void importSessionFromFile(store)}
        >
          <Icon name="upload" />
        </button>
      </div>
      <div
        className="chat-sessions-body"
        onPointerDown={(e) => {
          if (folds && listOpen && !(e.target as HTMLElement).closest(".chat-session-list")) setListOpen(false);
        }}
      >
        {folds && !listOpen ? null : !hydrated ? (
          <div className="chat-session-list" data-chat-space="loading">
            <div className="chat-sessions-empty">Loading chats…</div>
          </div>
        ) : global ? (
          <div className="chat-session-list" data-chat-space="global">
            <button className={buttonClass("outline", "sm", "chat-new")} onClick={() => store.getState().newGlobalChat()}>
              New chat
            </button>
            <ul>
              {globalChats(sessions).map((s) => (
                <SessionItem key={s.id} store={store} session={s} active={s.id === activeId} />
              ))}
            </ul>
          </div>
        ) : (
          <SpaceChatList spaceId={spaceId} store={store} />
        )}
        {active ? <ChatColumn key={active.id} sessionId={active.id} /> : (!hydrated || (!activeId && !homeMode)) && <PendingChatColumn />}
      </div>
    </div>
  );
}
