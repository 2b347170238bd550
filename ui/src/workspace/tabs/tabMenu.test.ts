import { expect, test } from "vitest";

import { tabsToClose, type TabMenuClose } from "./tabMenu";
import type { Tab } from "./types";

const term = (id: number): Tab => ({ id, kind: "terminal", spaceId: "s", title: "sh", paneTree: { kind: "leaf", id }, activeLeafId: id }) as Tab;
const file = (id: number, preview: boolean): Tab => ({ id, kind: "editor", spaceId: "s", title: `f${id}`, path: `/p/f${id}`, dirty: false, preview }) as Tab;
const chat: Tab = { id: 1, kind: "agentic", spaceId: "s", title: "Ask", sourceTabId: null };
const strip = [chat, term(2), file(3, true), file(4, false), term(5)];

test.each([
  ["others", 2, [3, 5]],
  ["others", 4, [2, 3, 5]],
  ["right", 2, [3, 5]],
  ["right", 5, []],
  ["right", 99, []],
  ["all", 3, [2, 3, 5]],
] as Array<[TabMenuClose, number, number[]]>)("%s from tab %i closes %j, never the chat or a pinned editor", (which, id, closed) => {
  expect(tabsToClose(which, id, strip)).toEqual(closed);
});
