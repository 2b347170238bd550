// What the chats sidebar lists and how it remembers itself: the view and display options,
// the chats of a space sorted and filtered, the date groups, the spaces list with its
// colours, and the show-more cut. Pure over plain records, so the lists can be checked with
// a fixed clock.
import { LOCAL_KEYS, readLocalJson, readLocalWithLegacy, writeLocal, writeLocalJson } from "../../platform/localState";

export interface ChatRow {
  id: string;
  title: string;
  spaceId: string;
  updatedAt: number;
  archived?: boolean;
  isSideThread?: boolean;
  botId?: string;
  // When the title was given by the model.
  aiTitledAt?: number;
}

export interface SpaceRow {
  id: string;
  name: string;
  root: string | null;
  color?: number;
  customColor?: string;
  archived?: boolean;
}

export type SidebarView = "spaces" | "bots";
export type GroupBy = "project" | "date" | "none";
export type SpacesSort = "default" | "recent" | "alphabetical";
export type SessionsSort = "recent" | "oldest" | "alphabetical";

export interface DisplayOptions {
  groupBy: GroupBy;
  sortBy: SpacesSort;
  sessionsSortBy: SessionsSort;
  showEmptySpaces: boolean;
  compactView: boolean;
  archivedOnly: boolean;
}

export const DEFAULT_DISPLAY: DisplayOptions = {
  groupBy: "project",
  sortBy: "default",
  sessionsSortBy: "recent",
  showEmptySpaces: true,
  compactView: false,
  archivedOnly: false,
};

export const CHOICES = {
  groupBy: [
    ["project", "Project / Space"],
    ["date", "Date"],
    ["none", "None"],
  ],
  sessionsSortBy: [
    ["recent", "Last Updated"],
    ["oldest", "Oldest First"],
    ["alphabetical", "Alphabetical"],
  ],
  sortBy: [
    ["default", "Custom Order"],
    ["recent", "Recent Activity"],
    ["alphabetical", "Alphabetical"],
  ],
} as const;

export const UNTITLED = "Ask Torvanel";
export const CHATS_SHOWN = 7;
export const SPACE_PALETTE = ["#eab308", "#a855f7", "#10b981", "#06b6d4", "#ec4899", "#6366f1", "#f97316", "#3b82f6"] as const;

const GLOBAL_SPACE = "ask-torvanel-global";
const ETERNAL = "ask-torvanel-eternal";

export const readSidebarView = (): SidebarView => (readLocalWithLegacy(LOCAL_KEYS.sidePanelView) === "bots" ? "bots" : "spaces");
export const writeSidebarView = (view: SidebarView) => writeLocal(LOCAL_KEYS.sidePanelView, view);

// Each known option takes the stored value only when it has the option's type and range;
// anything else (or an unreadable text) keeps the default.
export function readDisplayOptions(): DisplayOptions {
  const stored = readLocalJson<unknown>(LOCAL_KEYS.spacesDisplayOptions, null);
  return mergeDisplay(stored);
}

export function mergeDisplay(stored: unknown): DisplayOptions {
  const out = { ...DEFAULT_DISPLAY };
  if (!stored || typeof stored !== "object") return out;
  const s = stored as Record<string, unknown>;
  for (const key of ["groupBy", "sortBy", "sessionsSortBy"] as const) {
    const allowed = CHOICES[key].map(([v]) => v as string);
    if (typeof s[key] === "string" && allowed.includes(s[key])) (out as Record<string, unknown>)[key] = s[key];
  }
  for (const key of ["showEmptySpaces", "compactView", "archivedOnly"] as const) if (typeof s[key] === "boolean") out[key] = s[key];
  return out;
}

export const writeDisplayOptions = (o: DisplayOptions) => writeLocalJson(LOCAL_KEYS.spacesDisplayOptions, o);
export const differsFromDefault = (o: DisplayOptions) => (Object.keys(DEFAULT_DISPLAY) as (keyof DisplayOptions)[]).some((k) => o[k] !== DEFAULT_DISPLAY[k]);

export const chatTitle = (c: Pick<ChatRow, "title">) => (c.title ?? "").trim() || UNTITLED;

export function sortChats<T extends ChatRow>(chats: readonly T[], by: SessionsSort): T[] {
  const list = [...chats];
  if (by === "recent") return list.sort((a, b) => b.updatedAt - a.updatedAt);
  if (by === "oldest") return list.sort((a, b) => a.updatedAt - b.updatedAt);
  return list.sort((a, b) => chatTitle(a).localeCompare(chatTitle(b)));
}

const isGlobal = (c: ChatRow) => c.id === ETERNAL || c.spaceId === GLOBAL_SPACE;
const isSide = (c: ChatRow) => c.isSideThread === true || c.title === "Side Thread";

// The chats the Spaces view lists: those with a space, without the global chat and side
// threads; archived-only shows the archived ones alone.
export const listedChats = <T extends ChatRow>(chats: readonly T[], archivedOnly: boolean): T[] =>
  chats.filter((c) => c.spaceId && !isGlobal(c) && !isSide(c) && !!c.archived === archivedOnly);

// What a search looks in: the title and the space's name, lower-cased, on lines of their own
// so that no query matches across the two. Made once per chat, not on every keystroke.
export const chatSearchText = (chat: ChatRow, spaceName: string) => `${chatTitle(chat)}\n${spaceName}`.toLowerCase();

// The query as searches compare it; an empty one lists every chat.
export const searchQuery = (query: string) => query.trim().toLowerCase();
export const matchesSearch = (text: string, q: string) => !q || text.includes(q);

const DAY = 24 * 60 * 60 * 1000;
export const DATE_GROUPS = ["Today", "Yesterday", "Previous 7 Days", "Previous 30 Days", "Older"] as const;

// Groups start at today's local midnight and whole days before it; a chat goes into the
// first group that starts at or before its last update. Empty groups are left out.
export function groupByDate<T extends ChatRow>(chats: readonly T[], now: number): { label: string; chats: T[] }[] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const m = midnight.getTime();
  const starts = [m, m - DAY, m - 7 * DAY, m - 30 * DAY, -Infinity];
  const groups = DATE_GROUPS.map((label) => ({ label: label as string, chats: [] as T[] }));
  for (const c of chats) {
    let g = 0;
    while (starts[g] > c.updatedAt) g++;
    groups[g].chats.push(c);
  }
  return groups.filter((g) => g.chats.length > 0);
}

// The local midnight that starts the day of `now`: the by-date groups change only when it does.
export const dayOf = (now: number) => new Date(now).setHours(0, 0, 0, 0);

// The rows of the by-date (or flat) list as one run for the virtual list: each named group's
// header, then its chats; a group without a label (the flat list) has no header.
export type ListItem<T> = { kind: "group"; label: string } | { kind: "chat"; chat: T };

export function flattenGroups<T>(groups: readonly { label: string; chats: readonly T[] }[]): ListItem<T>[] {
  const out: ListItem<T>[] = [];
  for (const g of groups) {
    if (g.label) out.push({ kind: "group", label: g.label });
    for (const chat of g.chats) out.push({ kind: "chat", chat });
  }
  return out;
}

// Keys that stay with a row while the list around it changes; a header's cannot meet a chat's.
export const itemKey = (item: ListItem<Pick<ChatRow, "id">>) => (item.kind === "group" ? `group:${item.label}` : `chat:${item.chat.id}`);

export const indexOfChat = (items: readonly ListItem<Pick<ChatRow, "id">>[], id: string | null) =>
  id === null ? -1 : items.findIndex((i) => i.kind === "chat" && i.chat.id === id);

export const isDefaultSpace = (s: Pick<SpaceRow, "id" | "name">) => s.id === "default" || s.name.toLowerCase() === "default";

// The project grouping's spaces, filtered and ordered as chosen.
export function listSpaces<S extends SpaceRow>(
  spaces: readonly S[],
  chats: readonly ChatRow[],
  o: DisplayOptions,
  query: string,
  activeId: string | null,
): S[] {
  const q = query.trim().toLowerCase();
  const listed = listedChats(chats, o.archivedOnly);
  const kept = spaces.filter(
    (s) =>
      !isDefaultSpace(s) &&
      !!s.archived === o.archivedOnly &&
      (!q || s.name.toLowerCase().includes(q)) &&
      (o.showEmptySpaces || s.id === activeId || listed.some((c) => c.spaceId === s.id)),
  );
  if (o.sortBy === "alphabetical") return kept.sort((a, b) => a.name.localeCompare(b.name));
  if (o.sortBy === "recent") {
    const newest = (id: string) => Math.max(-Infinity, ...chats.filter((c) => c.spaceId === id && !isSide(c)).map((c) => c.updatedAt));
    return kept.sort((a, b) => newest(b.id) - newest(a.id));
  }
  return kept;
}

export function spaceColour(space: SpaceRow, position: number): string {
  if (space.customColor) return space.customColor;
  const i = typeof space.color === "number" ? space.color : position;
  return SPACE_PALETTE[((i % 8) + 8) % 8];
}

// At most seven chats unless the user asked for all; the toggle's label when there are more.
export function cutChats<T>(chats: readonly T[], showAll: boolean): { shown: T[]; toggle: string | null } {
  if (chats.length <= CHATS_SHOWN) return { shown: [...chats], toggle: null };
  if (showAll) return { shown: [...chats], toggle: "Show less" };
  return { shown: chats.slice(0, CHATS_SHOWN), toggle: `Show more (${chats.length - CHATS_SHOWN})` };
}

export type SpaceIcon = "research" | "home" | "folder";
export function spaceIcon(name: string): SpaceIcon {
  const n = name.toLowerCase();
  return n.includes("research") ? "research" : n.includes("home") ? "home" : "folder";
}

// The account avatar's letters.
export function initials(name: string | null | undefined, email: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2) return (words[0][0] + words[1][0]).toUpperCase();
  const from = words[0] ?? (email ?? "").trim();
  return from ? from.slice(0, 2).toUpperCase() : "TV";
}

// The name the signed-in account button shows: the first word of the account's name.
export const firstName = (name: string | null | undefined) => (name ?? "").trim().split(/\s+/)[0] || "Torvanel Developer";

export interface BotRow {
  id: string;
  name: string;
  role: string;
  description: string;
  enabled: boolean;
  builtin: boolean;
}

// The Bots view: enabled bots matching the query by name, role, description or one of
// their chats' titles; disabled ones match by name or role.
export function listBots<B extends BotRow>(bots: readonly B[], chats: readonly ChatRow[], query: string): { enabled: B[]; disabled: B[] } {
  const q = query.trim().toLowerCase();
  const has = (t: string) => t.toLowerCase().includes(q);
  const enabled = bots.filter(
    (b) => b.enabled && (!q || has(b.name) || has(b.role) || has(b.description) || chats.some((c) => c.botId === b.id && has(chatTitle(c)))),
  );
  const disabled = bots.filter((b) => !b.enabled && (!q || has(b.name) || has(b.role)));
  return { enabled, disabled };
}
