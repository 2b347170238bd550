// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { createTabsModel } from "../../workspace/tabs/tabsModel";
import { resetSpacesFileForTests, type SpaceRecord } from "../../workspace/spaces/spacesFile";
import { useSpacesStore } from "../../workspace/spaces/spacesStore";
import { SpacesPopover } from "./SpaceSwitcher";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const space = (id: string, name: string): SpaceRecord => ({ id, name, root: null, lastCwd: null, env: { kind: "local" }, createdAt: 1, updatedAt: 1 });

let root: Root;
let box: HTMLElement;
let host: FakeHost;
beforeEach(() => {
  resetSpacesFileForTests();
  host = new FakeHost().withStores();
  host.answers["plugin:dialog|open"] = null;
  installFakeHost(host);
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  installFakeHost(undefined);
});

const render = () =>
  act(() =>
    root.render(
      <SpacesPopover
        tabs={createTabsModel({ terminal: { dispose() {}, whenReady: async () => {}, submit: () => true, sleep: async () => {} } })}
        shortcutLabel=""
        onClose={() => {}}
      />,
    ),
  );
// The popover and its menus draw in a layer of their own, outside the element they render from.
const q = (sel: string) => document.body.querySelector<HTMLElement>(sel);
const buttons = (label: string) => [...document.body.querySelectorAll<HTMLElement>(`[aria-label="${label}"]`)];

test("Delete space appears only while there is more than one space", () => {
  useSpacesStore.getState().hydrate([space("default", "Default")], "default");
  render();
  expect(buttons("Delete space")).toHaveLength(0);
  act(() => useSpacesStore.getState().hydrate([space("default", "Default"), space("w", "Work")], "default"));
  expect(buttons("Delete space")).toHaveLength(2);
});

test.each([
  [5, ["a", "b", "c"]],
  [6, ["b", "c", "a"]],
])("a drag of %i px down onto the lower half of the last row: order %j", (distance, order) => {
  useSpacesStore.getState().hydrate([space("a", "A"), space("b", "B"), space("c", "C")], "a");
  render();
  const rows = ["a", "b", "c"].map((id) => q(`[data-space-row="${id}"]`)!);
  rows.forEach(
    (row, i) =>
      (row.getBoundingClientRect = () =>
        ({ top: i * 30, bottom: i * 30 + 30, height: 30, left: 0, right: 200, width: 200, x: 0, y: i * 30, toJSON() {} }) as DOMRect),
  );
  const start = { clientX: 10, clientY: 10 };
  act(() => rows[0].dispatchEvent(new PointerEvent("pointerdown", { ...start, button: 0, bubbles: true })));
  // A short move that stays within the threshold, then the release far below.
  act(() => window.dispatchEvent(new PointerEvent("pointermove", { clientX: 10, clientY: 10 + distance })));
  act(() => window.dispatchEvent(new PointerEvent("pointerup", { clientX: 10, clientY: distance > 5 ? 80 : 10 + distance })));
  expect(useSpacesStore.getState().spaces.map((s) => s.id)).toEqual(order);
});

test("Set Thumbnail opens the image dialog", async () => {
  useSpacesStore.getState().hydrate([space("a", "A")], "a");
  render();
  act(() => q('[data-space-row="a"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
  const item = [...document.body.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent === "Set Thumbnail")!;
  expect([...document.body.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent === "Delete")!.disabled).toBe(true);
  await act(async () => item.click());
  const call = host.calls.find((c) => c.command === "plugin:dialog|open");
  expect(call?.payload).toEqual({
    options: { title: "Set thumbnail", filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif", "svg"] }] },
  });
});

test("the hex field takes three digits as six", async () => {
  useSpacesStore.getState().hydrate([space("a", "A")], "a");
  render();
  act(() => q('[data-space-row="a"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
  act(() => [...document.body.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent === "Change Color")!.click());
  const input = q('[aria-label="Hex colour"]') as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, "abc");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  expect(useSpacesStore.getState().spaces[0].customColor).toBe("#aabbcc");
});

test("an expanded row lists its space's chats, newest first, without side threads or archived ones; Delete session asks, then removes one", async () => {
  const { useChatStore } = await import("../chat");
  const rec = (id: string, spaceId: string, updatedAt: number, extra = {}) => ({ id, title: `T ${id}`, spaceId, createdAt: 1, updatedAt, ...extra });
  useSpacesStore.getState().hydrate([space("a", "A"), space("b", "B")], "a");
  useChatStore.setState({
    sessionsHydrated: false,
    sessions: [
      rec("s-1", "a", 10),
      rec("s-2", "a", 30),
      rec("s-3", "a", 20, { isSideThread: true }),
      rec("s-4", "a", 40, { archived: true }),
      rec("s-5", "b", 50),
    ],
  });
  render();
  expect(document.body.querySelector("[data-chat-space]")).toBeNull();
  act(() => buttons("Show sessions")[1].click());
  expect(q('[data-chat-space="b"]')?.textContent).toContain("T s-5");
  act(() => buttons("Show sessions")[0].click());
  const listed = () => [...document.body.querySelectorAll('[data-chat-space="a"] [data-chat-session]')].map((el) => el.getAttribute("data-chat-session"));
  expect(listed()).toEqual(["s-2", "s-1"]);
  const confirm = (id: string, answer: "Cancel" | "Delete") => {
    act(() => (document.body.querySelector(`[data-chat-session="${id}"] [aria-label="Delete session"]`) as HTMLElement).click());
    const box = document.body.querySelector(`[data-delete-chat="${id}"]`)!;
    expect(box.textContent).toContain(`"T ${id}" and its messages will be deleted.`);
    act(() => [...box.querySelectorAll("button")].find((b) => b.textContent === answer)!.click());
  };
  confirm("s-2", "Cancel");
  expect(listed()).toEqual(["s-2", "s-1"]);
  confirm("s-2", "Delete");
  expect(listed()).toEqual(["s-1"]);
  confirm("s-1", "Delete");
  expect(q('[data-chat-space="a"]')?.textContent).toContain("No sessions yet");
});
