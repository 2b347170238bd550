// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { useBackgroundProcesses } from "../../workspace/processes/backgroundProcesses";
import { TerminalMenu } from "./TerminalMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: RecordingBridge;
let host: HTMLElement;
let root: Root;
beforeEach(() => {
  bridge = installHostBridge({ answers: {} });
  useBackgroundProcesses.setState({ processes: [], error: null });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  bridge.remove();
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

test("a listing of the wrong shape shows the command's error in the menu and keeps the last list", async () => {
  bridge.answers.shell_bg_list = [{ handle: 4, command: "npm run dev", cwd: "/w", started_at_ms: 1, exited: false, exit_code: null }];
  await act(async () => root.render(<TerminalMenu sessionId={null} onNewTerminal={() => {}} />));
  await settle();
  expect(document.querySelector("[data-terminal-menu-button]")?.getAttribute("data-count")).toBe("1");

  bridge.answers.shell_bg_list = { hits: 5 };
  await act(async () => (document.querySelector("[data-terminal-menu-button]") as HTMLElement).click());
  await settle();
  expect(document.querySelector("[data-terminal-menu-error]")?.textContent).toContain("shell_bg_list: the back end's reply does not have the expected shape");
  expect([...document.querySelectorAll("[data-bg-process]")].map((b) => b.getAttribute("data-bg-process"))).toEqual(["4"]);
});
