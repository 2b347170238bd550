import { describe, expect, test } from "vitest";

import type { SessionRecord } from "../engine/store/types";
import { alreadyListed, importedCopyText } from "./ChatSessions";

const rec = (id: string, title: string) => ({ id, title, spaceId: "default", createdAt: 1, updatedAt: 1 }) as SessionRecord;

describe("importing an exported chat", () => {
  const list = [rec("s-1", "Fix the build"), rec("s-2", "")];
  test.each([
    ["the same chat still listed", JSON.stringify({ meta: { id: "s-1", title: "Fix the build" }, messages: [] }), "s-1"],
    ["a chat no longer listed", JSON.stringify({ meta: { id: "s-9", title: "Fix the build" }, messages: [] }), null],
    ["a file without an id", JSON.stringify({ meta: { title: "x" }, messages: [] }), null],
    ["a broken file", "{ not json", null],
  ])("%s", (_what, json, id) => expect(alreadyListed(json, list)?.id ?? null).toBe(id));

  test("the notice names the chat, or the placeholder for an untitled one", () => {
    expect(importedCopyText(list[0])).toBe('"Fix the build" is already in your chats; it was imported as a copy.');
    expect(importedCopyText(list[1])).toBe('"Ask Torvanel" is already in your chats; it was imported as a copy.');
  });
});
