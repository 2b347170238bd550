import { describe, expect, test } from "vitest";

import { chatFolder, usePendingOpen } from "./pendingOpen";
import type { SpaceRecord } from "./spacesFile";

const space = (id: string, root: string | null) => ({ id, name: id, root }) as SpaceRecord;
const spaces = [space("default", null), space("proj", "/src/proj"), space("empty", null), space("launched", "/src/here")];

describe("whether a chat works on a folder", () => {
  test.each([
    ["its own space's root wins over the active one", "proj", "empty", "/src/proj"],
    ["its own space without a root has none, even when the active one has", "empty", "proj", null],
    ["a chat outside every space (a global chat) takes the active space", "ask-torvanel-global", "proj", "/src/proj"],
    ["the default space without a root has none", "default", "default", null],
    ["no chat and no active space has none", null, null, null],
  ])("%s", (_what, chatSpace, active, folder) => {
    expect(chatFolder(spaces, chatSpace, active)).toBe(folder);
  });
});

describe("the waiting prompt", () => {
  test("take hands the prompt over once and closes; every opening is counted", () => {
    const s = usePendingOpen.getState();
    const before = s.opening;
    s.ask("fix it", "s-1", [{ url: "data:," }]);
    expect(usePendingOpen.getState()).toMatchObject({ open: true, text: "fix it", chatId: "s-1", opening: before + 1 });
    expect(usePendingOpen.getState().take()).toEqual({ text: "fix it", chatId: "s-1", files: [{ url: "data:," }] });
    expect(usePendingOpen.getState()).toMatchObject({ open: false, text: "", chatId: null, files: [] });
    s.openCreate();
    expect(usePendingOpen.getState()).toMatchObject({ open: true, text: "", opening: before + 2 });
  });
});
