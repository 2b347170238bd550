import { afterEach, beforeEach, expect, test } from "vitest";

import { setExtractionDeps, type ExtractionDeps } from "../engine/memory/extraction";
import { useMemoryStore } from "../engine/memory/memoryStore";
import { useChatStore } from "../engine/store";
import { ETERNAL_SESSION_ID } from "../engine/store/types";
import { scanConversations } from "./MemoryPanel";

const said = (id: string, role: "user" | "assistant", text: string) => ({ id, role, parts: [{ type: "text", text }] });
const transcript = [
  said("u1", "user", "We deploy with Kamal to two hosts. ".repeat(6)),
  said("a1", "assistant", "Noted, deploys go through Kamal. ".repeat(6)),
];
const reply = '[{"kind":"fact","title":"Deploy tool","content":"Deploys go through Kamal."}]';
let asked: string[];
let fakes: ExtractionDeps;

beforeEach(() => {
  asked = [];
  useMemoryStore.setState({ items: [], optIn: {}, cursors: { [ETERNAL_SESSION_ID]: "a1" }, enabled: true, hydrated: true });
  useChatStore.setState({
    sessions: [
      { id: "c1", title: "One", spaceId: "sp1", createdAt: 1, updatedAt: 1 },
      { id: "c2", title: "Two", spaceId: "sp1", createdAt: 1, updatedAt: 1 },
      { id: "t1", title: "Side Thread", spaceId: "sp1", createdAt: 1, updatedAt: 1, isSideThread: true },
    ],
  });
  setExtractionDeps(
    (fakes = {
      messages: async (id) => (asked.push(id), id === "c2" ? [] : (transcript as never)),
      redact: async (t) => t,
      generate: async () => reply,
      place: (id) =>
        id === ETERNAL_SESSION_ID
          ? { scope: "global", projectKey: "global", projectName: "Ask Torvanel" }
          : { scope: "project", projectKey: "sp1", projectName: "Shop" },
    }),
  );
});
afterEach(() => setExtractionDeps());

test("a scan reads the pinned chat again from its start, even past its cursor", async () => {
  expect(await scanConversations("global", null)).toBe("Added 1 note from 1 conversation.");
  expect(asked).toEqual([ETERNAL_SESSION_ID]);
  setExtractionDeps({ ...fakes, generate: async () => "[]" });
  expect(await scanConversations("global", null)).toBe("Nothing new to remember in Ask Torvanel.");
  expect(asked).toEqual([ETERNAL_SESSION_ID, ETERNAL_SESSION_ID]);
});

test("a project scan reads the space's chats, not its side threads", async () => {
  expect(await scanConversations("project", "sp1")).toBe("Added 1 note from 2 conversations.");
  expect(asked).toEqual(["c1", "c2"]);
});
