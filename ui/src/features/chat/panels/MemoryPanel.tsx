// The notes the memory store kept: searchable, filtered by where they belong, editable, with
// the project's sharing switch, a scan of past conversations and the memory's own switch.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { Button } from "../../../kit/controls/primitives";
import { Input, Switch, Textarea } from "../../../kit/controls/controls";
import { now } from "../../../platform/clock";
import { useSpacesStore } from "../../../workspace/spaces/spacesStore";
import { runMemoryExtraction } from "../engine/memory/extraction";
import type { MemoryItem } from "../engine/memory/memoryRules";
import { useMemoryStore } from "../engine/memory/memoryStore";
import { useChatStore } from "../engine/store";
import { ETERNAL_SESSION_ID, isSideThread } from "../engine/store/types";
import "./panels.css";
import { filterCounts, filteredNotes, KIND_LABELS, noteAge, privacyLine, SCAN_FAILED, scanResultText, type MemoryFilter } from "./memoryPanelRules";

// Re-reads the chosen conversations from their start; answers the report line.
export async function scanConversations(scope: "global" | "project", spaceId: string | null): Promise<string> {
  const ids =
    scope === "global"
      ? [ETERNAL_SESSION_ID]
      : useChatStore
          .getState()
          .sessions.filter((s) => s.spaceId === spaceId && !isSideThread(s))
          .map((s) => s.id);
  let added = 0;
  let reinforced = 0;
  try {
    for (const id of ids) {
      useMemoryStore.getState().resetCursor(id);
      const counts = await runMemoryExtraction(id);
      added += counts.added;
      reinforced += counts.reinforced;
    }
  } catch {
    return SCAN_FAILED;
  }
  return scanResultText(added, reinforced, ids.length, scope);
}

// The list is a short box of its own: the buttons that answer an edit or a delete are brought
// into it as they appear, so that they are not left below its fold.
function RevealedActions({ children }: { children: ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => row.current?.scrollIntoView({ block: "nearest" }), []);
  return (
    <div ref={row} className="tv-memory-answer">
      {children}
    </div>
  );
}

function NoteRow({ item }: { item: MemoryItem }) {
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(item.title);
  const [content, setContent] = useState(item.content);
  const [confirming, setConfirming] = useState(false);
  if (editing)
    return (
      <div className="tv-memory-note editing" data-memory-note={item.id}>
        <Input value={title} aria-label="Title" onChange={(e) => setTitle(e.target.value)} />
        <Textarea rows={3} value={content} aria-label="Content" onChange={(e) => setContent(e.target.value)} />
        <RevealedActions>
          <Button size="xs" variant="ghost" onClick={() => setEditing(false)}>
            Cancel
          </Button>
          <Button
            size="xs"
            data-memory-save
            disabled={!title.trim() || !content.trim()}
            onClick={() => (useMemoryStore.getState().update(item.id, { title: title.trim(), content: content.trim() }), setEditing(false))}
          >
            Save
          </Button>
        </RevealedActions>
      </div>
    );
  return (
    <div className="tv-memory-note" data-memory-note={item.id}>
      <strong className="tv-truncate">{item.title}</strong>
      <p className="tv-memory-content">{item.content}</p>
      <span className="tv-muted">
        {KIND_LABELS[item.kind] ?? item.kind} · {item.scope === "global" ? "Global" : item.projectName || item.projectKey} · {noteAge(item.updatedAt, now())}
        {item.source === "manual" && <span className="tv-bot-badge">edited</span>}
      </span>
      <span className="tv-memory-actions">
        <button aria-label={`Edit ${item.title}`} onClick={() => (setTitle(item.title), setContent(item.content), setEditing(true))}>
          Edit
        </button>
        <button aria-label={`Delete ${item.title}`} onClick={() => setConfirming(true)}>
          Delete
        </button>
      </span>
      {confirming && (
        <div role="alertdialog" className="tv-memory-confirm">
          <strong>Delete this note?</strong>
          <p>“{item.title}” will be removed from memory. The conversation it came from is not affected.</p>
          <RevealedActions>
            <Button size="xs" variant="ghost" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button size="xs" variant="destructive" data-memory-delete onClick={() => useMemoryStore.getState().forget(item.id)}>
              Delete
            </Button>
          </RevealedActions>
        </div>
      )}
    </div>
  );
}

export function MemoryPanel() {
  const items = useStore(useMemoryStore, (s) => s.items);
  const enabled = useStore(useMemoryStore, (s) => s.enabled);
  const optIn = useStore(useMemoryStore, (s) => s.optIn);
  const space = useStore(useSpacesStore, (s) => s.spaces.find((x) => x.id === s.activeId) ?? null);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<MemoryFilter>("all");
  const [scope, setScope] = useState<"global" | "project">("global");
  const [scanning, setScanning] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const s = useMemoryStore.getState();
    if (!s.hydrated) void s.hydrate();
  }, []);

  const spaceId = space?.id ?? null;
  const base = query.trim() ? useMemoryStore.getState().search(query) : [...items].sort((a, b) => b.updatedAt - a.updatedAt);
  const shown = filteredNotes(base, filter, spaceId);
  const counts = filterCounts(items);
  const shared = !!(spaceId && optIn[spaceId]);
  const scan = async () => {
    if (scanning) return;
    setScanning(true);
    setReport(await scanConversations(scope, spaceId));
    setScanning(false);
  };

  return (
    <div className="tv-memory-panel" data-memory-panel>
      <header>
        <strong>Memory</strong> <span className="tv-muted">{items.length}</span> <span className="tv-bot-badge">{enabled ? "Passive" : "Off"}</span>
      </header>
      <div className="tv-memory-search">
        <Input
          ref={search}
          placeholder="Search what was remembered"
          aria-label="Search what was remembered"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => e.key === "Escape" && setQuery("")}
        />
        {query && (
          <button aria-label="Clear search" onClick={() => (setQuery(""), search.current?.focus())}>
            ×
          </button>
        )}
      </div>
      <div className="tv-memory-filters">
        {(
          [
            ["all", "All"],
            ["project", "This project"],
            ["global", "Ask Torvanel"],
          ] as const
        ).map(([f, label]) => (
          <Button key={f} size="xs" variant={filter === f ? "default" : "outline"} onClick={() => setFilter(f)}>
            {label} {counts[f]}
          </Button>
        ))}
      </div>
      <div className="tv-memory-sharing">
        <strong>{space?.name ?? "No project open"}</strong>
        <p className="tv-muted">
          {space
            ? "Let Ask Torvanel recall notes from this project in the pinned chat and in other chats."
            : "Open a project to choose whether its notes can be recalled elsewhere."}
        </p>
        <span>{shared ? "Shared" : "Private"}</span>
        <Switch
          size="sm"
          disabled={!spaceId}
          checked={shared}
          aria-label="Share this project's memory with other chats"
          onCheckedChange={(v) => spaceId && useMemoryStore.getState().setOptIn(spaceId, v)}
        />
        <p className="tv-muted">{privacyLine(items)}</p>
      </div>
      <div className="tv-memory-list">
        {shown.map((item) => (
          <NoteRow key={item.id} item={item} />
        ))}
        {shown.length === 0 && query.trim() && <p className="tv-muted">Nothing matches “{query}”.</p>}
        {shown.length === 0 && !query.trim() && items.length > 0 && (
          <p className="tv-muted">No {filter === "global" ? "Ask Torvanel" : "project"} notes yet.</p>
        )}
        {items.length === 0 && !query.trim() && (
          <div className="tv-memory-empty" data-memory-empty>
            <strong>Nothing remembered yet</strong>
            <p className="tv-muted">
              Notes build up on their own as conversations end — in the pinned Ask Torvanel chat and in each project. Nothing is shared between projects unless
              you turn on sharing above.
            </p>
            <div className="tv-memory-filters">
              <Button size="xs" variant={scope === "global" ? "default" : "outline"} onClick={() => setScope("global")}>
                Ask Torvanel
              </Button>
              <Button size="xs" variant={scope === "project" ? "default" : "outline"} disabled={!spaceId} onClick={() => setScope("project")}>
                {space?.name ?? "This project"}
              </Button>
            </div>
            <Button size="sm" onClick={() => void scan()} disabled={scanning} data-memory-scan>
              {scanning ? "Scanning…" : "Scan conversations for notes"}
            </Button>
          </div>
        )}
        {report && (
          <p role="status" data-memory-scan-result>
            {report}
          </p>
        )}
      </div>
      <footer className="tv-memory-footer">
        <div>
          <strong>Remember conversations</strong>
          <p className="tv-muted">Turning this off stops new notes and stops recall. Existing notes stay until you delete them.</p>
        </div>
        <Switch checked={enabled} aria-label="Enable memory" onCheckedChange={(v) => useMemoryStore.getState().setEnabled(v)} />
      </footer>
    </div>
  );
}
