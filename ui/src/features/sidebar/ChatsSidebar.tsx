// The left column of the workspace surface: the Spaces and Bots views with the new-chat
// button, the settings shortcuts, the search field and the display options; the spaces with
// their chats (or the chats by date, or flat) beside the active-chat rail; and the account
// button at the bottom.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";

import { Icon } from "../../kit/icons";
import { now } from "../../platform/clock";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { useBotsStore } from "../bots";
import { useChatStore } from "../chat";
import { openSettingsSection } from "../settings";
import { AccountButton } from "./AccountButton";
import { newChatIn } from "./actions";
import { BotsView } from "./BotsView";
import { ChatList } from "./ChatList";
import { ChatRail } from "./ChatRail";
import { ChatRowView } from "./ChatRowView";
import { DisplayMenu } from "./DisplayMenu";
import { SpaceRowView } from "./SpaceRow";
import {
  cutChats,
  dayOf,
  flattenGroups,
  groupByDate,
  listedChats,
  listSpaces,
  chatSearchText,
  matchesSearch,
  searchQuery,
  readDisplayOptions,
  readSidebarView,
  sortChats,
  writeDisplayOptions,
  writeSidebarView,
  type ChatRow,
  type DisplayOptions,
  type SidebarView,
} from "./model";
import "./sidebar.css";
import { dispatch } from "../../workspace/actions/windowActions";

export function ChatsSidebar() {
  const [view, setViewState] = useState<SidebarView>(readSidebarView);
  const [display, setDisplayState] = useState<DisplayOptions>(readDisplayOptions);
  const [query, setQuery] = useState("");
  useEffect(() => useChatStore.getState().syncViewMode(view), [view]);
  const setView = (v: SidebarView) => (writeSidebarView(v), setViewState(v));
  const setDisplay = (d: DisplayOptions) => (writeDisplayOptions(d), setDisplayState(d));
  const activeSpace = useStore(useSpacesStore, (s) => s.activeId);

  const newChat = () => {
    if (view === "bots") return useBotsStore.getState().setPickerOpen(true);
    if (activeSpace) void newChatIn(activeSpace);
    else void useChatStore.getState().newSession();
  };

  return (
    <div className="tv-sidebar" data-chats-sidebar data-compact={display.compactView || undefined}>
      <div className="tv-sidebar-top">
        <div role="tablist" aria-label="Sidebar view" className="tv-sidebar-views">
          {(["spaces", "bots"] as const).map((v) => (
            <button key={v} role="tab" aria-selected={view === v} onClick={() => setView(v)}>
              {v === "spaces" ? "Spaces" : "Bots"}
            </button>
          ))}
        </div>
        <button className="tv-sidebar-new" onClick={newChat} data-sidebar-new-chat>
          <Icon name="plus" /> New Chat
        </button>
        <button className="tv-sidebar-link" onClick={() => openSettingsSection("providers")}>
          <Icon name="tool" /> Customization
        </button>
        <button className="tv-sidebar-link" onClick={() => openSettingsSection("mcp")}>
          <Icon name="plug" /> Connectors &amp; MCP
        </button>
        <div className="tv-sidebar-search">
          <input
            type="search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder={view === "bots" ? "Search bots…" : "Search spaces…"}
            aria-label={view === "bots" ? "Search bots" : "Search spaces"}
          />
          <DisplayMenu options={display} onChange={setDisplay} />
        </div>
      </div>
      <div className="tv-sidebar-list">{view === "bots" ? <BotsView query={query} display={display} /> : <SpacesView query={query} display={display} />}</div>
      <AccountButton />
    </div>
  );
}

function SpacesView({ query, display }: { query: string; display: DisplayOptions }) {
  const sessions = useStore(useChatStore, (s) => s.sessions);
  const activeSession = useStore(useChatStore, (s) => s.activeSessionId);
  const spaces = useStore(useSpacesStore, (s) => s.spaces);
  const activeSpace = useStore(useSpacesStore, (s) => s.activeId);
  const chats = useMemo(() => listedChats(sessions, display.archivedOnly), [sessions, display.archivedOnly]);
  const flat = display.groupBy !== "project";
  const names = useMemo(() => new Map(spaces.map((s) => [s.id, s.name])), [spaces]);
  // Sorted once per change of the chats, and made searchable once per change of them while a
  // search runs (not when the list first draws): a keystroke only filters.
  const q = searchQuery(query);
  const searching = q !== "";
  const sorted = useMemo(() => (flat ? sortChats(chats, display.sessionsSortBy) : []), [flat, chats, display.sessionsSortBy]);
  const texts = useMemo(() => (searching ? sorted.map((chat) => chatSearchText(chat, names.get(chat.spaceId) ?? "")) : null), [searching, sorted, names]);
  const hits = useMemo(() => (texts ? sorted.filter((_, i) => matchesSearch(texts[i], q)) : sorted), [texts, sorted, q]);
  // The rows are made once per change of the hits (or of the day, for the by-date groups), not
  // on each render: the virtual list renders again once it knows its height.
  const byDate = display.groupBy === "date";
  const day = byDate ? dayOf(now()) : 0;
  const items = useMemo(() => (flat ? flattenGroups(byDate ? groupByDate(hits, day) : [{ label: "", chats: hits }]) : []), [flat, byDate, hits, day]);

  if (flat) {
    const nameOf = (id: string) => names.get(id) ?? "";
    const empty = query.trim() ? "No matching chats" : display.archivedOnly ? "No archived chats" : "No chats yet";
    if (!hits.length) return <p className="tv-sidebar-empty">{empty}</p>;
    // Keyed by the row height: a change of it lays the list out anew.
    return <ChatList key={display.compactView ? "compact" : "full"} items={items} activeId={activeSession} nameOf={nameOf} compact={display.compactView} />;
  }

  const shown = listSpaces(spaces, sessions, display, query, activeSpace);
  if (!shown.length)
    return (
      <div className="tv-sidebar-empty">
        <p>{query.trim() ? "No matching spaces" : "No project spaces yet"}</p>
        {!query.trim() && <button onClick={() => void dispatch({ kind: "open-folder" })}>Open a folder as space</button>}
      </div>
    );
  return (
    <>
      {shown.map((space, i) => (
        <SpaceRowView key={space.id} space={space} position={i} active={space.id === activeSpace}>
          <SpaceChats
            spaceId={space.id}
            chats={sortChats(
              chats.filter((c) => c.spaceId === space.id),
              display.sessionsSortBy,
            )}
            activeSession={activeSession}
            archivedOnly={display.archivedOnly}
          />
        </SpaceRowView>
      ))}
    </>
  );
}

function SpaceChats({
  spaceId,
  chats,
  activeSession,
  archivedOnly,
}: {
  spaceId: string;
  chats: ChatRow[];
  activeSession: string | null;
  archivedOnly: boolean;
}) {
  const [all, setAll] = useState(false);
  if (!chats.length)
    return archivedOnly ? (
      <p className="tv-sidebar-empty">No archived chats</p>
    ) : (
      <button className="tv-sidebar-start" onClick={() => void newChatIn(spaceId)}>
        Start a session in this space
      </button>
    );
  const { shown, toggle } = cutChats(chats, all);
  return (
    <ChatRail activeId={shown.some((c) => c.id === activeSession) ? activeSession : null}>
      {shown.map((c) => (
        <ChatRowView key={c.id} chat={c} active={c.id === activeSession} />
      ))}
      {toggle && (
        <button className="tv-sidebar-more" onClick={() => setAll(!all)} data-show-more>
          {toggle}
        </button>
      )}
    </ChatRail>
  );
}
