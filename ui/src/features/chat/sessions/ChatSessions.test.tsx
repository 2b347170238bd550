// @vitest-environment happy-dom
import { MotionGlobalConfig } from "motion/react";
import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { FakeHost, installFakeHost } from "../../../platform/host/testing/fakeHost";
import { DRAFT_PREFIX } from "../composer/rules";
import { useChatStore } from "../engine/store";
import type { SessionRecord } from "../engine/store/types";
import { SKELETON_ID } from "../../../platform/startSkeleton";
import { ChatSessions } from "./ChatSessions";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLElement;
const initial = useChatStore.getState();
beforeEach(() => {
  MotionGlobalConfig.skipAnimations = true;
  installFakeHost(new FakeHost().withStores());
  useChatStore.setState({ ...initial, sessionsHydrated: false, sessions: [], activeSessionId: null, openSessionIds: [] });
  localStorage.clear();
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  installFakeHost(undefined);
  MotionGlobalConfig.skipAnimations = false;
});

const input = (scope = "") => box.querySelector<HTMLTextAreaElement>(`${scope} [data-composer-input]`.trim());
function type(el: HTMLTextAreaElement, text: string) {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(el, text);
  el.dispatchEvent(new Event("input", { bubbles: true }));
}
const chat: SessionRecord = { id: "s-1", title: "Fix the build", spaceId: "default", createdAt: 1, updatedAt: 2 };

test.each([
  ["no saved draft", "", "run the tests"],
  ["a saved draft", "earlier words", "earlier words\n\nrun the tests"],
])("the composer takes keys while the chats load; what was typed moves to the chat that opens (%s)", async (_what, saved, shown) => {
  if (saved) localStorage.setItem(DRAFT_PREFIX + chat.id, saved);
  await act(async () => root.render(<ChatSessions />));
  expect(box.textContent).toContain("Loading chats…");
  const early = input("[data-chat-column-pending]")!;
  expect(early).not.toBeNull();
  act(() => early.focus());
  act(() => type(early, "run the tests"));
  // Enter before the list is there sends nothing and makes no chat.
  await act(async () => void early.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  expect(useChatStore.getState().sessions).toEqual([]);
  expect(early.value).toBe("run the tests");

  await act(async () => useChatStore.setState({ sessionsHydrated: true, sessions: [chat], openSessionIds: [chat.id], activeSessionId: chat.id }));
  expect(box.textContent).not.toContain("Loading chats…");
  expect(box.querySelector("[data-chat-column-pending]")).toBeNull();
  const real = input(`[data-chat-column="${chat.id}"]`)!;
  expect(real.value).toBe(shown);
  expect(document.activeElement).toBe(real);
  expect(real.selectionStart).toBe(shown.length);
});

test("a composer opened later starts from its own draft only", async () => {
  await act(async () => root.render(<ChatSessions />));
  act(() => type(input("[data-chat-column-pending]")!, "typed early"));
  const second: SessionRecord = { ...chat, id: "s-2", title: "Other" };
  await act(async () =>
    useChatStore.setState({ sessionsHydrated: true, sessions: [chat, second], openSessionIds: [chat.id, second.id], activeSessionId: chat.id }),
  );
  expect(input(`[data-chat-column="${chat.id}"]`)!.value).toBe("typed early");
  await act(async () => useChatStore.setState({ activeSessionId: second.id }));
  expect(input(`[data-chat-column="${second.id}"]`)!.value).toBe("");
});

// The document's own composer, drawn before the page loaded, holding `text` and the focus.
function outlineComposer(text: string): HTMLTextAreaElement {
  const outline = document.createElement("div");
  outline.id = SKELETON_ID;
  const typed = document.createElement("textarea");
  outline.appendChild(typed);
  document.body.appendChild(outline);
  typed.value = text;
  typed.focus();
  return typed;
}

test("what was typed into the document's own composer before the page loaded ends in the chat's composer", async () => {
  localStorage.setItem(DRAFT_PREFIX + chat.id, "earlier words");
  outlineComposer("run the tests");

  await act(async () => root.render(<ChatSessions />));
  // The placeholder composer takes the text, the caret and the focus; the outline is gone.
  const early = input("[data-chat-column-pending]")!;
  expect(early.value).toBe("run the tests");
  expect(document.activeElement).toBe(early);
  expect(document.getElementById(SKELETON_ID)).toBeNull();

  await act(async () => useChatStore.setState({ sessionsHydrated: true, sessions: [chat], openSessionIds: [chat.id], activeSessionId: chat.id }));
  const real = input(`[data-chat-column="${chat.id}"]`)!;
  expect(real.value).toBe("earlier words\n\nrun the tests");
  expect(document.activeElement).toBe(real);
  expect(real.selectionStart).toBe(real.value.length);
});

// A render that yields to the page's events: keys arrive in `box()` after the composer that
// takes over has read it and before it commits.
function KeysDuringRender({ when, box, keys }: { when: boolean; box: () => HTMLTextAreaElement; keys: string }) {
  const done = useRef(false);
  if (when && !done.current) {
    done.current = true;
    box().value += keys;
  }
  return null;
}

test("keys that reach the document's composer while the page renders are not lost", async () => {
  const typed = outlineComposer("run");
  await act(async () =>
    root.render(
      <>
        <ChatSessions />
        <KeysDuringRender when box={() => typed} keys=" the tests" />
      </>,
    ),
  );
  const early = input("[data-chat-column-pending]")!;
  expect(early.value).toBe("run the tests");
  expect(document.activeElement).toBe(early);
  expect(early.selectionStart).toBe("run the tests".length);
});

test("keys that reach the early composer while the chat's column renders are not lost", async () => {
  let early: HTMLTextAreaElement | null = null;
  function Page() {
    const hydrated = useChatStore((s) => s.sessionsHydrated);
    return (
      <>
        <ChatSessions />
        <KeysDuringRender when={hydrated} box={() => early!} keys=" the tests" />
      </>
    );
  }
  await act(async () => root.render(<Page />));
  early = input("[data-chat-column-pending]")!;
  act(() => early!.focus());
  act(() => type(early!, "run"));
  await act(async () => useChatStore.setState({ sessionsHydrated: true, sessions: [chat], openSessionIds: [chat.id], activeSessionId: chat.id }));
  const real = input(`[data-chat-column="${chat.id}"]`)!;
  expect(real.value).toBe("run the tests");
  expect(document.activeElement).toBe(real);
  expect(real.selectionStart).toBe("run the tests".length);
});

test("an Enter pressed before the chat's composer was drawn, and delivered after, sends nothing; one pressed after sends", async () => {
  outlineComposer("run the tests");
  await act(async () => root.render(<ChatSessions />));
  await act(async () => useChatStore.setState({ sessionsHydrated: true, sessions: [chat], openSessionIds: [chat.id], activeSessionId: chat.id }));
  const real = input(`[data-chat-column="${chat.id}"]`)!;
  const enter = (pressedAt?: number) => {
    const e = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    if (pressedAt !== undefined) Object.defineProperty(e, "timeStamp", { value: pressedAt });
    return e;
  };
  await act(async () => void real.dispatchEvent(enter(0)));
  expect(real.value).toBe("run the tests");
  await act(async () => void real.dispatchEvent(enter()));
  expect(real.value).toBe("");
});
