// @vitest-environment happy-dom
// Views showing one folder share its state: one load serves them all, and a folder nobody shows
// any more is let go.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { followedFolderCount, useSourceControl } from "./useSourceControl";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const repo = { repoRoot: "/repo", branch: "main", upstream: null, isDetached: false };
const file = {
  path: "a.ts",
  originalPath: null,
  indexStatus: " ",
  worktreeStatus: "M",
  staged: false,
  unstaged: true,
  untracked: false,
  statusLabel: "Modified",
};
const snapshot = { repo, status: { ...repo, ahead: 0, behind: 0, truncated: false, changedFiles: [file] } };

let bridge: RecordingBridge;
let host: HTMLElement;
let root: Root;
beforeEach(() => {
  bridge = installHostBridge({ answers: { git_panel_snapshot: snapshot } });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(async () => {
  act(() => root.unmount());
  // Let the folders go before the next case.
  await new Promise((r) => setTimeout(r, 0));
  host.remove();
  bridge.remove();
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));
const loads = () => bridge.calls.filter((c) => c.command === "git_panel_snapshot").length;

function Count({ path, id }: { path: string | null; id: string }) {
  const sc = useSourceControl(path);
  return <span data-id={id}>{sc.changedCount}</span>;
}
const counts = () => [...host.querySelectorAll("[data-id]")].map((e) => `${e.getAttribute("data-id")}:${e.textContent}`);

test("two views of one folder load it once and show the same count; a view without a folder shows none", async () => {
  await act(async () =>
    root.render(
      <>
        <Count path="/repo" id="pane" />
        <Count path="/repo" id="panel" />
        <Count path={null} id="none" />
      </>,
    ),
  );
  await settle();
  expect(loads()).toBe(1);
  expect(counts()).toEqual(["pane:1", "panel:1", "none:0"]);
  expect(followedFolderCount()).toBe(1);
});

test("a folder stays loaded while one view still shows it, and is let go after the last", async () => {
  await act(async () =>
    root.render(
      <>
        <Count path="/repo" id="pane" />
        <Count path="/repo" id="panel" />
      </>,
    ),
  );
  await settle();
  await act(async () => root.render(<Count path="/repo" id="pane" />));
  await settle();
  expect(followedFolderCount()).toBe(1);
  expect(counts()).toEqual(["pane:1"]);
  await act(async () => root.render(<Count path="/repo" id="pane" />));
  expect(loads()).toBe(1);

  await act(async () => root.render(<></>));
  await settle();
  expect(followedFolderCount()).toBe(0);
  // Shown again later: loaded again.
  await act(async () => root.render(<Count path="/repo" id="again" />));
  await settle();
  expect(loads()).toBe(2);
  expect(counts()).toEqual(["again:1"]);
});
