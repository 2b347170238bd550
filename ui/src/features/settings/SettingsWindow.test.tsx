// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { useSettingsPageStore } from "../../workspace/settingsPage";
import { flashRow, FLASH_FROM, FLASH_MS } from "./flash";
import { SettingsWindow } from "./SettingsWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<SettingsWindow />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useSettingsPageStore.setState({ activeSection: "general", open: false, openHandler: null });
});

const search = () => host.querySelector<HTMLInputElement>("[data-settings-search]")!;
function type(text: string) {
  const input = search();
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const key = (k: string, target: EventTarget = search(), init: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init })));
const selectedTitle = () => host.querySelector('[role="option"][aria-selected="true"] .tv-settings-result-title')?.textContent;

describe("the settings window", () => {
  test("the page list shows the five groups and marks the active page", () => {
    const groups = [...host.querySelectorAll(".tv-settings-nav-group")].map((g) => g.textContent);
    expect(groups).toEqual(["Personal", "AI & Bots", "Tools & Extensions", "System & Safety", "About"]);
    act(() => host.querySelector<HTMLButtonElement>('[data-settings-page="models"]')!.click());
    expect(useSettingsPageStore.getState().activeSection).toBe("models");
    expect(host.querySelector('[aria-current="page"]')?.textContent).toBe("Models & Keys");
    expect(host.querySelector("main")?.getAttribute("aria-label")).toBe("Models & Keys settings");
  });

  test("arrows wrap around the results, the highlight marks the match, Enter opens the page", () => {
    type("font");
    expect(host.querySelector('[role="listbox"]')?.getAttribute("aria-label")).toBe("Settings results");
    expect(selectedTitle()).toBe("Code font size");
    expect(host.querySelector('[role="option"] mark')?.textContent).toBe("font");
    key("ArrowUp");
    expect(selectedTitle()).toBe("Terminal");
    key("ArrowDown");
    key("ArrowDown");
    expect(selectedTitle()).toBe("Font size");
    key("Enter");
    expect(useSettingsPageStore.getState().activeSection).toBe("terminal");
    expect(search().value).toBe("");
    expect(host.querySelector('[role="listbox"]')).toBeNull();
  });

  test("with no match the list says so and the keys do nothing; Escape clears and stops there", () => {
    type("  qqqq ");
    expect(host.querySelector(".tv-settings-empty")?.textContent).toBe("Nothing matches “qqqq”.");
    key("ArrowDown");
    key("Enter");
    expect(useSettingsPageStore.getState().activeSection).toBe("general");
    const reachedHost = vi.fn();
    document.addEventListener("keydown", reachedHost);
    key("Escape");
    document.removeEventListener("keydown", reachedHost);
    expect(search().value).toBe("");
    expect(reachedHost).not.toHaveBeenCalled();
    expect(host.querySelector("kbd")?.textContent).toMatch(/ F$/);
  });

  test("Ctrl+F anywhere focuses the search and selects its text", () => {
    type("shell");
    search().blur();
    const event = new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(search());
    expect([search().selectionStart, search().selectionEnd]).toEqual([0, 5]);
  });
});

describe("flashing a row", () => {
  test("scrolls the row into view centred and fades its tint; a missing row does nothing", () => {
    const box = document.createElement("div");
    box.innerHTML = '<div data-settings-row="voice-mode"></div>';
    const row = box.firstElementChild as HTMLElement;
    const scroll = vi.fn();
    const animate = vi.fn(() => ({}) as Animation);
    Object.assign(row, { scrollIntoView: scroll, animate });
    expect(flashRow("voice-mode", box)).toBe(true);
    expect(scroll).toHaveBeenCalledWith({ block: "center", behavior: "smooth" });
    expect(animate).toHaveBeenCalledWith([{ backgroundColor: FLASH_FROM }, { backgroundColor: "rgba(139,92,246,0)" }], {
      duration: FLASH_MS,
      easing: "ease-out",
    });
    expect(flashRow("nope", box)).toBe(false);
  });
});
