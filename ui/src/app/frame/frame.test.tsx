// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { AppWindow } from "../../platform/host";
import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { ButtonCaptions } from "./ButtonCaptions";
import { TextContextMenu } from "./TextContextMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let box: HTMLElement;
beforeEach(() => {
  host = new FakeHost().withEvents();
  installFakeHost(host);
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  installFakeHost(undefined);
  vi.useRealTimers();
});

describe("onCloseRequested", () => {
  test.each([
    ["a handler that keeps the window", true, []],
    ["a handler that lets it go", false, ["plugin:window|destroy"]],
  ])("%s", async (_n, keep, expected) => {
    const win = new AppWindow("main-2");
    const seen: number[] = [];
    await win.onCloseRequested(async (event) => {
      seen.push(1);
      if (keep) event.preventDefault();
    });
    host.deliver("torvanel://close-requested", {});
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([1]);
    expect(host.commands().filter((c) => c.startsWith("plugin:window|"))).toEqual(expected);
  });
});

describe("button captions", () => {
  test("180 ms after the pointer rests; the title moves aside and comes back", async () => {
    vi.useFakeTimers();
    act(() =>
      root.render(
        <>
          <button title="  Close   the tab " id="b">
            x
          </button>
          <p id="away">elsewhere</p>
          <ButtonCaptions />
        </>,
      ),
    );
    const button = document.getElementById("b")!;
    act(() => button.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" })));
    expect(button.getAttribute("title")).toBeNull();
    expect(button.getAttribute("data-tv-native-title")).toBe("  Close   the tab ");
    act(() => void vi.advanceTimersByTime(179));
    expect(document.querySelector(".button-caption")).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(document.querySelector(".button-caption")?.textContent).toBe("Close the tab");
    act(() => document.getElementById("away")!.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" })));
    expect(document.querySelector(".button-caption")).toBeNull();
    expect(button.getAttribute("title")).toBe("  Close   the tab ");
    expect(button.hasAttribute("data-tv-native-title")).toBe(false);
  });

  test("the pointer leaving the page from a button takes its caption away; moving inside the page does not", () => {
    vi.useFakeTimers();
    act(() =>
      root.render(
        <>
          <button aria-label="Copy" id="c">
            <span id="inner">c</span>
          </button>
          <ButtonCaptions />
        </>,
      ),
    );
    const button = document.getElementById("c")!;
    act(() => button.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" })));
    act(() => void vi.advanceTimersByTime(180));
    act(() => button.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, pointerType: "mouse", relatedTarget: document.getElementById("inner") })));
    expect(document.querySelector(".button-caption")?.textContent).toBe("Copy");
    act(() => button.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, pointerType: "mouse", relatedTarget: null })));
    expect(document.querySelector(".button-caption")).toBeNull();
  });

  test("a disabled button and a touch get none", () => {
    vi.useFakeTimers();
    act(() =>
      root.render(
        <>
          <button disabled aria-label="Off" id="d" />
          <button aria-label="On" id="t" />
          <ButtonCaptions />
        </>,
      ),
    );
    act(() => document.getElementById("d")!.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" })));
    act(() => document.getElementById("t")!.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "touch" })));
    act(() => void vi.advanceTimersByTime(500));
    expect(document.querySelector(".button-caption")).toBeNull();
  });
});

describe("text context menu", () => {
  const openAt = (el: Element, x: number, y: number) =>
    act(() => void el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y })));

  test("a field gets Select All and Paste, clamped into the window; own menus and plain text get none", () => {
    act(() =>
      root.render(
        <TextContextMenu>
          <input id="field" />
          <div data-context-menu-ignore>
            <span id="own">own</span>
          </div>
          <p id="plain">plain</p>
        </TextContextMenu>,
      ),
    );
    Object.assign(window, { innerWidth: 800, innerHeight: 600 });
    openAt(document.getElementById("field")!, 790, 590);
    const menu = document.querySelector<HTMLElement>(".text-menu")!;
    expect([...menu.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Select All", "Paste"]);
    expect([menu.style.left, menu.style.top]).toEqual(["560px", "440px"]);
    act(() => window.dispatchEvent(new Event("scroll")));
    expect(document.querySelector(".text-menu")).toBeNull();
    // A press that comes as a mouse event only closes it too; one inside it does not.
    openAt(document.getElementById("field")!, 10, 10);
    act(() => void document.querySelector(".text-menu button")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(document.querySelector(".text-menu")).not.toBeNull();
    act(() => void document.getElementById("plain")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(document.querySelector(".text-menu")).toBeNull();
    const own = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    act(() => void document.getElementById("own")!.dispatchEvent(own));
    expect(own.defaultPrevented).toBe(false);
    openAt(document.getElementById("plain")!, 10, 10);
    expect(document.querySelector(".text-menu")).toBeNull();
  });

  test("Paste inserts the clipboard's text at the caret", async () => {
    Object.defineProperty(navigator, "clipboard", { value: { readText: async () => "pasted", writeText: async () => {} }, configurable: true });
    act(() =>
      root.render(
        <TextContextMenu>
          <input id="field" defaultValue="ab" />
        </TextContextMenu>,
      ),
    );
    const field = document.getElementById("field") as HTMLInputElement;
    field.setSelectionRange(1, 1);
    openAt(field, 10, 10);
    const paste = [...document.querySelectorAll<HTMLButtonElement>(".text-menu button")].find((b) => b.textContent === "Paste")!;
    await act(async () => {
      paste.click();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(field.value).toBe("apastedb");
  });
});
