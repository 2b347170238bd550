// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { usePreferencesStore } from "../../../platform/settings/preferences";
import { GeneralPage } from "./GeneralPage";
import { PermissionsPage } from "./PermissionsPage";
import { ShortcutsPage } from "./ShortcutsPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const render = (el: React.ReactElement) => act(() => root.render(el));
const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
const press = (key: string, mods: KeyboardEventInit = {}) =>
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...mods })));

function typeInto(input: HTMLInputElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("behaviour pages", () => {
  test("a stored step limit of 75 shows as 100 steps and stays 75", () => {
    usePreferencesStore.setState({ maxAgentSteps: 75 });
    render(<GeneralPage />);
    const trigger = host.querySelector<HTMLElement>('[aria-label="Step limit"]')!;
    expect(trigger.textContent).toBe("100 steps");
    expect(usePreferencesStore.getState().maxAgentSteps).toBe(75);
  });

  test("adding the same always-ask pattern twice keeps one entry and clears the field", () => {
    usePreferencesStore.setState({ alwaysAskPatterns: [] });
    render(<PermissionsPage />);
    const field = host.querySelector<HTMLInputElement>('input[aria-label="Always ask before running / touching"]')!;
    for (let i = 0; i < 2; i += 1) {
      typeInto(field, " Bash(git push *) ");
      act(() => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      expect(field.value).toBe("");
    }
    expect(usePreferencesStore.getState().alwaysAskPatterns).toEqual(["Bash(git push *)"]);
    // The Add button is only offered when pressing it would add something.
    const addButton = field.parentElement!.querySelector<HTMLButtonElement>("button")!;
    expect(addButton.disabled).toBe(true);
    typeInto(field, "Bash(git push *)");
    expect(addButton.disabled).toBe(true);
    typeInto(field, "Bash(rm *)");
    expect(addButton.disabled).toBe(false);
  });

  test("recording stores a chord, ignores a plain key, and Escape keeps the old binding", () => {
    usePreferencesStore.setState({ shortcuts: {} });
    render(<ShortcutsPage />);
    const change = () => host.querySelector<HTMLButtonElement>('[aria-label="Change shortcut for Open settings"]')!;
    act(() => change().click());
    expect(change().textContent).toContain("Recording...");
    press("k");
    press("A", { shiftKey: true });
    expect(usePreferencesStore.getState().shortcuts).toEqual({});
    press("K", { ctrlKey: true, shiftKey: true });
    expect(usePreferencesStore.getState().shortcuts).toEqual({ "settings.open": [{ key: "K", ctrl: true, shift: true }] });
    expect(change().textContent).toBe("CtrlShiftK");

    act(() => change().click());
    press("F5", { shiftKey: true });
    expect(usePreferencesStore.getState().shortcuts["settings.open"]).toEqual([{ key: "F5", shift: true }]);

    act(() => change().click());
    press("Escape");
    expect(change().textContent).toBe("ShiftF5");
    act(() => button("Reset to default").click());
    expect(usePreferencesStore.getState().shortcuts).toEqual({});
  });
});
