import { expect, test } from "vitest";

import { agentMark, tabHint, tabIconName, tabTitle } from "./presentation";
import type { Tab } from "./types";

const term = (o: object) => ({ id: 1, spaceId: "s", title: "", kind: "terminal", paneTree: { kind: "leaf", id: 1 }, activeLeafId: 1, ...o }) as unknown as Tab;

test.each([
  ["a terminal in a folder shows its last segment", term({ cwd: "/home/u/src/app" }), "app", "src/app"],
  ["the root shows /", term({ cwd: "/" }), "/", null],
  ["a custom title wins", term({ cwd: "/x", customTitle: "build" }), "build", "x"],
  ["no folder: its title, else Terminal", term({}), "Terminal", null],
  ["an editor shows its folder as the hint", { id: 2, spaceId: "s", kind: "editor", title: "a.ts", path: "C:\\w\\lib\\a.ts" } as unknown as Tab, "a.ts", "lib"],
  ["an untitled editor", { id: 2, spaceId: "s", kind: "editor", title: "", path: "" } as unknown as Tab, "untitled", null],
  ["a panel is named by its view", { id: 3, spaceId: "s", kind: "panel", title: "x", view: "source-control" } as unknown as Tab, "Source Control", null],
])("%s", (_what, tab, title, hint) => {
  expect(tabTitle(tab)).toBe(title);
  expect(tabHint(tab)).toBe(hint);
});

test("a private terminal has its own icon", () => {
  expect(tabIconName(term({ private: true }))).not.toBe(tabIconName(term({})));
});

test.each([
  ["Claude Code", "agent-claude"],
  ["gemini-cli", "agent-gemini"],
  ["opencode", "agent-opencode"],
  ["grok-cli", "agent-grok"],
  ["codex", "agent-openai"],
  ["ChatGPT", "agent-openai"],
  ["OpenAI agent", "agent-openai"],
  ["pi", "pi"],
  ["pilot", "agent"],
  ["torvanel-cli", "product"],
  ["kavri", "product"],
  ["aider", "agent"],
  [undefined, "agent"],
])("the agent %s is drawn as %s", (name, mark) => expect(agentMark(name)).toBe(mark));
