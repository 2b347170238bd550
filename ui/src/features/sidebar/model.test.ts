// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from "vitest";

import { LOCAL_KEYS } from "../../platform/localState";
import {
  chatSearchText,
  cutChats,
  matchesSearch,
  searchQuery,
  DEFAULT_DISPLAY,
  differsFromDefault,
  groupByDate,
  firstName,
  flattenGroups,
  indexOfChat,
  itemKey,
  initials,
  listBots,
  listedChats,
  listSpaces,
  readDisplayOptions,
  readSidebarView,
  sortChats,
  spaceColour,
  type ChatRow,
  type SpaceRow,
} from "./model";

const chat = (id: string, o: Partial<ChatRow> = {}): ChatRow => ({ id, title: id, spaceId: "sp-a", updatedAt: 0, ...o });
const space = (id: string, name: string, o: Partial<SpaceRow> = {}): SpaceRow => ({ id, name, root: null, ...o });

beforeEach(() => localStorage.clear());

describe("what the sidebar remembers", () => {
  test.each([
    ["{ broken", DEFAULT_DISPLAY],
    ['"date"', DEFAULT_DISPLAY],
    ['{"groupBy":"date","compactView":true}', { ...DEFAULT_DISPLAY, groupBy: "date", compactView: true }],
    ['{"groupBy":"weekday","archivedOnly":"yes","sortBy":"recent"}', { ...DEFAULT_DISPLAY, sortBy: "recent" }],
  ])("display options %s", (stored, expected) => {
    localStorage.setItem(LOCAL_KEYS.spacesDisplayOptions, stored);
    expect(readDisplayOptions()).toEqual(expected);
    expect(differsFromDefault(readDisplayOptions())).toBe(expected !== DEFAULT_DISPLAY);
  });

  test("only 'bots' reads as the Bots view", () => {
    expect(readSidebarView()).toBe("spaces");
    localStorage.setItem(LOCAL_KEYS.sidePanelView, "Bots");
    expect(readSidebarView()).toBe("spaces");
    localStorage.setItem(LOCAL_KEYS.sidePanelView, "bots");
    expect(readSidebarView()).toBe("bots");
  });
});

describe("chat lists", () => {
  // Noon local time, so "yesterday 23:59" is a day boundary away, not a time-zone accident.
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m, d, h, min).getTime();

  test("date groups start at local midnight and whole days before it", () => {
    const chats = [
      chat("today", { updatedAt: at(2026, 5, 15, 0, 0) }),
      chat("yesterday-late", { updatedAt: at(2026, 5, 14, 23, 59) }),
      chat("yesterday-early", { updatedAt: at(2026, 5, 14, 0, 0) }),
      chat("three-days", { updatedAt: at(2026, 5, 12) }),
      chat("eight-days", { updatedAt: at(2026, 5, 7) }),
      chat("forty-days", { updatedAt: at(2026, 4, 6) }),
    ];
    expect(groupByDate(chats, now).map((g) => [g.label, g.chats.map((c) => c.id)])).toEqual([
      ["Today", ["today"]],
      ["Yesterday", ["yesterday-late", "yesterday-early"]],
      ["Previous 7 Days", ["three-days"]],
      ["Previous 30 Days", ["eight-days"]],
      ["Older", ["forty-days"]],
    ]);
    expect(groupByDate([chats[0]], now).map((g) => g.label)).toEqual(["Today"]);
  });

  test("the virtual list's run: each named group's header before its chats, none for the flat list; keys unique and the active chat found", () => {
    const a = chat("a");
    const b = chat("b");
    const c = chat("c");
    const dated = flattenGroups([
      { label: "Today", chats: [a, b] },
      { label: "Older", chats: [c] },
    ]);
    const shape = (items: ReturnType<typeof flattenGroups<ChatRow>>) => items.map((i) => (i.kind === "group" ? `# ${i.label}` : i.chat.id));
    expect(shape(dated)).toEqual(["# Today", "a", "b", "# Older", "c"]);
    expect(shape(flattenGroups([{ label: "", chats: [a, b] }]))).toEqual(["a", "b"]);
    // A chat whose id reads like a header's label keeps a key of its own.
    const clash = flattenGroups([{ label: "Today", chats: [chat("Today")] }]);
    expect(new Set(clash.map(itemKey)).size).toBe(2);
    expect([indexOfChat(dated, "c"), indexOfChat(dated, "Today"), indexOfChat(dated, null), indexOfChat(clash, "Today")]).toEqual([4, -1, -1, 1]);
  });

  test.each([
    ["fix", true],
    ["  ALPHA ", true],
    ["", true],
    // Not across the title's end and the space's name.
    ["xa", false],
    ["beta", false],
  ])("a search for %j in the chat Fix of the space Alpha: %s", (query, hit) => {
    expect(matchesSearch(chatSearchText(chat("c", { title: "Fix" }), "Alpha"), searchQuery(query))).toBe(hit);
  });

  test("nine chats show seven and the hidden count, then all and Show less", () => {
    const nine = Array.from({ length: 9 }, (_, i) => i);
    expect(cutChats(nine, false)).toEqual({ shown: nine.slice(0, 7), toggle: "Show more (2)" });
    expect(cutChats(nine, true)).toEqual({ shown: nine, toggle: "Show less" });
    expect(cutChats(nine.slice(0, 7), false).toggle).toBeNull();
  });

  test("sorting: newest, oldest, or by title with the placeholder for an empty one", () => {
    const list = [chat("b", { title: "beta", updatedAt: 2 }), chat("e", { title: "", updatedAt: 3 }), chat("z", { title: "Zulu", updatedAt: 1 })];
    expect(sortChats(list, "recent").map((c) => c.id)).toEqual(["e", "b", "z"]);
    expect(sortChats(list, "oldest").map((c) => c.id)).toEqual(["z", "b", "e"]);
    expect(sortChats(list, "alphabetical").map((c) => c.id)).toEqual(["e", "b", "z"]);
  });

  test("the Spaces view leaves out the global chat and side threads; archived-only flips the rest", () => {
    const list = [
      chat("plain"),
      chat("old", { archived: true }),
      chat("ask-torvanel-eternal"),
      chat("g", { spaceId: "ask-torvanel-global" }),
      chat("side", { isSideThread: true }),
      chat("nospace", { spaceId: "" }),
    ];
    expect(listedChats(list, false).map((c) => c.id)).toEqual(["plain"]);
    expect(listedChats(list, true).map((c) => c.id)).toEqual(["old"]);
  });
});

describe("spaces list", () => {
  const spaces = [
    space("default", "Default"),
    space("sp-b", "beta"),
    space("sp-a", "Alpha"),
    space("sp-c", "Home lab", { archived: true }),
    space("sp-d", "delta"),
  ];
  const chats = [
    chat("1", { spaceId: "sp-b", updatedAt: 5 }),
    chat("2", { spaceId: "sp-a", updatedAt: 9 }),
    chat("3", { spaceId: "sp-d", isSideThread: true, updatedAt: 99 }),
  ];
  const ids = (o: Partial<typeof DEFAULT_DISPLAY>, q = "", active: string | null = null) =>
    listSpaces(spaces, chats, { ...DEFAULT_DISPLAY, ...o }, q, active).map((s) => s.id);

  test.each([
    ["store order without the default space", {}, "", null, ["sp-b", "sp-a", "sp-d"]],
    ["alphabetical", { sortBy: "alphabetical" as const }, "", null, ["sp-a", "sp-b", "sp-d"]],
    ["recent activity, side threads not counted", { sortBy: "recent" as const }, "", null, ["sp-a", "sp-b", "sp-d"]],
    ["empty spaces hidden unless active", { showEmptySpaces: false }, "", "sp-d", ["sp-b", "sp-a", "sp-d"]],
    ["empty spaces hidden", { showEmptySpaces: false }, "", null, ["sp-b", "sp-a"]],
    ["archived only", { archivedOnly: true }, "", null, ["sp-c"]],
    ["a query filters by name", {}, "ALP", null, ["sp-a"]],
  ])("%s", (_what, o, q, active, expected) => expect(ids(o, q, active)).toEqual(expected));

  test("a space's colour: its own, its index, else its position, round the palette", () => {
    expect(spaceColour(space("x", "x", { customColor: "#123456", color: 1 }), 0)).toBe("#123456");
    expect(spaceColour(space("x", "x", { color: 9 }), 0)).toBe("#a855f7");
    expect(spaceColour(space("x", "x"), 10)).toBe("#10b981");
  });
});

test.each([
  ["Ada Lovelace", null, "AL"],
  ["ada", null, "AD"],
  ["", "zoe@example.com", "ZO"],
  [null, null, "TV"],
])("initials of %s / %s", (name, email, expected) => expect(initials(name, email)).toBe(expected));

test.each([
  ["Ada Lovelace", "Ada"],
  ["  Grace  Brewster Hopper ", "Grace"],
  ["", "Torvanel Developer"],
  [null, "Torvanel Developer"],
])("the account button names %s as %s", (name, shown) => expect(firstName(name)).toBe(shown));

test("the Bots view matches by name, role, description or a chat's title; disabled by name or role", () => {
  const bots = [
    { id: "a", name: "Scout", role: "Research", description: "finds things", enabled: true, builtin: true },
    { id: "b", name: "Quill", role: "Writer", description: "drafts", enabled: true, builtin: false },
    { id: "c", name: "Ward", role: "Security", description: "audits research", enabled: false, builtin: false },
  ];
  const chats = [chat("t", { title: "Release notes", botId: "b" })];
  const names = (q: string) => {
    const r = listBots(bots, chats, q);
    return [r.enabled.map((b) => b.id), r.disabled.map((b) => b.id)];
  };
  expect(names("")).toEqual([["a", "b"], ["c"]]);
  expect(names("research")).toEqual([["a"], []]);
  expect(names("release")).toEqual([["b"], []]);
  expect(names("secur")).toEqual([[], ["c"]]);
});
