// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import type { ChatRow } from "./model";

// The title counts how often a row draws itself.
const drawn: string[] = [];
vi.mock("../../kit/controls/TypewriterTitle", () => ({
  TypewriterTitle: ({ text }: { text: string }) => (drawn.push(text), (<span>{text}</span>)),
}));
vi.mock("../chat", () => ({ useChatStore: { getState: () => ({ archiveSession: () => {} }) } }));
vi.mock("./actions", () => ({ openChatRow: () => {} }));

const { ChatRowView } = await import("./ChatRowView");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  drawn.length = 0;
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const chats: ChatRow[] = Array.from({ length: 5 }, (_, i) => ({ id: `c${i}`, title: `Chat ${i}`, spaceId: "s", updatedAt: i }));
const list = (shown: ChatRow[], active: string) => (
  <>
    {shown.map((c) => (
      <ChatRowView key={c.id} chat={c} active={c.id === active} spaceName="Space" />
    ))}
  </>
);

test("a narrowed list or a new active chat redraws only the rows whose props changed", () => {
  act(() => root.render(list(chats, "c0")));
  expect(drawn).toHaveLength(5);
  drawn.length = 0;
  // A search that keeps three rows of the same records draws none of them again.
  act(() => root.render(list(chats.slice(0, 3), "c0")));
  expect(drawn).toEqual([]);
  // Another chat becoming active draws the two rows it touches.
  act(() => root.render(list(chats.slice(0, 3), "c1")));
  expect(drawn.sort()).toEqual(["Chat 0", "Chat 1"]);
  // A renamed chat is a new record: its row draws again.
  act(() => root.render(list([{ ...chats[0], title: "Renamed" }, ...chats.slice(1, 3)], "c1")));
  expect(drawn.slice(2)).toEqual(["Renamed"]);
});
