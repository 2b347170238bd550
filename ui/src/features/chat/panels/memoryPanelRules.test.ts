import { describe, expect, test } from "vitest";

import type { MemoryItem } from "../engine/memory/memoryRules";
import { filterCounts, filteredNotes, noteAge, privacyLine, scanResultText } from "./memoryPanelRules";

const note = (id: string, scope: "global" | "project", projectKey: string) => ({ id, scope, projectKey }) as MemoryItem;
const notes = [note("g", "global", "global"), note("a", "project", "sp-a"), note("b", "project", "sp-b"), note("a2", "project", "sp-a")];

describe("memory panel", () => {
  test("filters and their counts: the project chip counts every project note but shows the active space's", () => {
    expect(filteredNotes(notes, "project", "sp-a").map((n) => n.id)).toEqual(["a", "a2"]);
    expect(filteredNotes(notes, "global", "sp-a").map((n) => n.id)).toEqual(["g"]);
    expect(filteredNotes(notes, "all", null)).toHaveLength(4);
    expect(filterCounts(notes)).toEqual({ all: 4, project: 3, global: 1 });
    expect(privacyLine(notes)).toMatch(/^Notes from 2 projects are memory-private/);
    expect(privacyLine(notes.slice(0, 2))).toMatch(/^Notes from 1 project are/);
  });

  const at = Date.UTC(2026, 2, 20, 12, 0);
  test.each([
    [undefined, ""],
    [at - 30_000, "just now"],
    [at - 5 * 60_000, "5m ago"],
    [at - 3 * 3600_000, "3h ago"],
    [at - 6 * 86400_000, "6d ago"],
    [Date.UTC(2026, 2, 2, 12, 0), "Mar 2"],
  ])("age of %j is %j", (updatedAt, text) => expect(noteAge(updatedAt, at)).toBe(text));

  test.each([
    [1, 0, 1, "global", "Added 1 note from 1 conversation."],
    [3, 0, 2, "project", "Added 3 notes from 2 conversations."],
    [1, 1, 1, "project", "Added 1 note and reinforced 1 note already kept from 1 conversation."],
    [0, 2, 1, "global", "Nothing new; reinforced 2 notes already kept from 1 conversation."],
    [0, 0, 4, "global", "Nothing new to remember in Ask Torvanel."],
    [0, 0, 1, "project", "Nothing new to remember in this project."],
  ] as const)("scan adding %i and reinforcing %i notes from %i chats in %s", (added, reinforced, chats, scope, text) =>
    expect(scanResultText(added, reinforced, chats, scope)).toBe(text),
  );
});
