// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from "vitest";

const notices = vi.hoisted(() => [] as Array<{ text: string; undo: () => void }>);
vi.mock("sonner", () => ({
  toast: (text: string, options: { action: { onClick: () => void } }) => void notices.push({ text, undo: options.action.onClick }),
}));

import { usePreferencesStore } from "../../platform/settings/preferences";
import { CLIPBOARD_NOTICE, programClipboardWrite } from "./clipboardWrites";

let clipboard: string[];
beforeEach(() => {
  clipboard = [];
  notices.length = 0;
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void clipboard.push(t) } });
});
afterEach(() => usePreferencesStore.setState({ terminalClipboardWrites: true }));

const tick = () => new Promise((r) => setTimeout(r, 0));

test("a program's write reaches the clipboard with a notice; Undo puts back what was there before", async () => {
  programClipboardWrite("first");
  await tick();
  programClipboardWrite("second");
  await tick();
  expect(clipboard).toEqual(["first", "second"]);
  expect(notices.map((n) => n.text)).toEqual([CLIPBOARD_NOTICE, CLIPBOARD_NOTICE]);
  notices[1].undo();
  await tick();
  expect(clipboard.at(-1)).toBe("first");
  // An old notice's Undo does nothing once a later write replaced its text.
  programClipboardWrite("third");
  await tick();
  notices[0].undo();
  await tick();
  expect(clipboard.at(-1)).toBe("third");
});

test("with the setting off, a program's write changes nothing and shows nothing", async () => {
  usePreferencesStore.setState({ terminalClipboardWrites: false });
  programClipboardWrite("X");
  await tick();
  expect(clipboard).toEqual([]);
  expect(notices).toEqual([]);
});
