// The panel's state through the real facade: a git reply of another shape reaches the panel as
// the command's error, never as a half-read status.
import { afterEach, beforeEach, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { SourceControl } from "./sourceControl";
import { nativeScm } from "./useSourceControl";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = installHostBridge({ answers: {} });
});
afterEach(() => bridge.remove());

const repo = { repoRoot: "/repo", branch: "main", upstream: null, isDetached: false };
const status = { ...repo, ahead: 1, behind: 0, truncated: false, changedFiles: [] };
const until = async (ready: () => boolean) => {
  for (let i = 0; i < 50 && !ready(); i++) await new Promise((r) => setTimeout(r, 0));
};

test.each([
  ["a list where a record belongs", { hits: 5 }, "reply.repo: expected object"],
  ["a status without its branch", { repo, status: { ...status, branch: 7 } }, "reply.status.branch: expected string"],
  [
    "a changed file without its path",
    { repo, status: { ...status, changedFiles: [{ indexStatus: "M" }] } },
    "reply.status.changedFiles[0].path: expected string",
  ],
])("%s shows git_panel_snapshot's error and no repository", async (_name, reply, where) => {
  bridge.answers.git_panel_snapshot = reply;
  const scm = new SourceControl(nativeScm);
  scm.follow("/repo", "local");
  await until(() => scm.store.getState().localError != null);
  expect(scm.store.getState()).toMatchObject({
    hasRepo: false,
    localError: `git_panel_snapshot: the back end's reply does not have the expected shape (${where})`,
  });
  scm.dispose();
});

test("a reply of the right shape loads, and keys the panel does not read are dropped", async () => {
  bridge.answers.git_panel_snapshot = { repo, status: { ...status, extra: "x" } };
  const scm = new SourceControl(nativeScm);
  scm.follow("/repo", "local");
  await until(() => scm.store.getState().hasRepo);
  expect(scm.store.getState()).toMatchObject({ hasRepo: true, localError: null, status: { ahead: 1, branch: "main" } });
  expect(scm.store.getState().status).not.toHaveProperty("extra");
  scm.dispose();
});
