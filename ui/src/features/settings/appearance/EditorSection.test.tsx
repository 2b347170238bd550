// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { usePreferencesStore } from "../../../platform/settings/preferences";
import { NotificationsPage } from "../notifications/NotificationsPage";
import { EditorSection } from "./EditorSection";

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

// A greyed-out row takes no pointer presses, so a control in it that is still enabled could only
// be reached by the keyboard: it must be disabled with its row.
const controlsOfDisabledRows = () =>
  [...host.querySelectorAll(".tv-settings-row.disabled")].flatMap((row) =>
    [...row.querySelectorAll<HTMLButtonElement>("button, input, textarea")].map((el) => ({
      row: row.querySelector(".tv-settings-row-title")?.textContent,
      disabled: el.disabled,
    })),
  );

test.each([
  ["the editor's auto save delay, with auto save off", () => <EditorSection />, { editorAutoSave: false }, ["Auto save delay"]],
  [
    "the notification kinds, with notifications off",
    () => <NotificationsPage />,
    { agentNotifications: false },
    ["Tell me when a turn finishes", "Flash the taskbar"],
  ],
])("%s: every control of a disabled row is disabled", (_, page, prefs, rows) => {
  usePreferencesStore.setState(prefs);
  act(() => root.render(page()));
  const controls = controlsOfDisabledRows();
  expect([...new Set(controls.map((c) => c.row))]).toEqual(expect.arrayContaining(rows));
  expect(controls.filter((c) => !c.disabled)).toEqual([]);
});

test("the auto save delay can be chosen once auto save is on", () => {
  usePreferencesStore.setState({ editorAutoSave: true });
  act(() => root.render(<EditorSection />));
  expect(host.querySelector<HTMLButtonElement>('[aria-label="Auto save delay"]')!.disabled).toBe(false);
});
