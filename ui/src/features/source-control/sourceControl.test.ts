import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { currentUpstream, RefreshAfterActions, SourceControl, type ScmPort } from "./sourceControl";
import type { RepoStatus } from "./status";

const repoStatus = (o: Partial<RepoStatus> = {}): RepoStatus => ({
  repoRoot: "/repo",
  truncated: false,
  branch: "main",
  upstream: "origin/main",
  isDetached: false,
  ahead: 0,
  behind: 0,
  changedFiles: [],
  ...o,
});

function recordedPort(answer: () => RepoStatus = () => repoStatus(), failing: Partial<Record<keyof ScmPort, string>> = {}) {
  const calls: string[] = [];
  const step = async <T>(name: keyof ScmPort, value: () => T): Promise<T> => {
    calls.push(name);
    if (failing[name]) throw new Error(failing[name]);
    return value();
  };
  const port: ScmPort = {
    panelSnapshot: (cwd) =>
      step("panelSnapshot", () =>
        cwd.startsWith("/repo")
          ? { repo: { repoRoot: "/repo", branch: "main", upstream: answer().upstream, isDetached: false }, status: answer() }
          : { repo: null, status: null },
      ),
    status: () => step("status", answer),
    fetch: () => step("fetch", () => null),
    pullFfOnly: () => step("pullFfOnly", () => null),
    push: () => step("push", () => null),
  };
  return { port, calls };
}

const immediately = (fn: () => void) => (fn(), () => {});
const loads = (calls: string[]) => calls.filter((c) => c === "status" || c === "panelSnapshot").length;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("refreshes after staging actions", () => {
  it("gives one refresh 180 ms after the last of two actions 100 ms apart", async () => {
    const refresh = vi.fn(async () => {});
    const after = new RefreshAfterActions(refresh);
    after.succeeded();
    await vi.advanceTimersByTimeAsync(100);
    after.succeeded();
    await vi.advanceTimersByTimeAsync(179);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("refreshes at once on a failure and drops the scheduled refresh", async () => {
    const refresh = vi.fn(async () => {});
    const after = new RefreshAfterActions(refresh);
    after.succeeded();
    after.failed();
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});

describe("loading", () => {
  it("skips a focus refresh within 1.5 s of a load, and refreshes 400 ms after a later focus", async () => {
    const { port, calls } = recordedPort();
    const scm = new SourceControl(port, { whenIdle: immediately });
    scm.follow("/repo/src", "local");
    await vi.advanceTimersByTimeAsync(0);
    expect(scm.store.getState().hasRepo).toBe(true);
    const first = loads(calls);
    await vi.advanceTimersByTimeAsync(1000);
    scm.onFocus();
    await vi.advanceTimersByTimeAsync(2000);
    expect(loads(calls)).toBe(first);
    scm.onFocus();
    await vi.advanceTimersByTimeAsync(399);
    expect(loads(calls)).toBe(first);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads(calls)).toBe(first + 1);
  });

  it("clears the panel when the environment changes", async () => {
    const { port } = recordedPort();
    const scm = new SourceControl(port, { whenIdle: () => () => {} });
    scm.follow("/repo", "local");
    await scm.refresh();
    expect(scm.store.getState().status).not.toBeNull();
    scm.follow("/repo", "wsl:Ubuntu");
    expect(scm.store.getState()).toMatchObject({ repo: null, status: null, hasRepo: false });
  });

  it("keeps to the known repository, answers no repository outside one, and reports errors", async () => {
    const { port, calls } = recordedPort();
    const scm = new SourceControl(port, { whenIdle: () => () => {} });
    scm.follow("/repo", "local");
    await scm.refresh();
    await scm.refresh();
    expect(calls).toEqual(["panelSnapshot", "status"]);
    scm.follow("/elsewhere", "local");
    await scm.refresh();
    expect(scm.store.getState()).toMatchObject({ hasRepo: false, localError: null });
    const broken = new SourceControl(recordedPort(undefined, { panelSnapshot: "not a folder" }).port, { whenIdle: () => () => {} });
    broken.follow("/repo", "local");
    await broken.refresh();
    expect(broken.store.getState()).toMatchObject({ hasRepo: false, localError: "not a folder" });
  });

  it("joins a load in flight unless more of the remote is asked", async () => {
    const { port, calls } = recordedPort(() => repoStatus({ repoRoot: "/repo-join" }));
    const scm = new SourceControl(port, { whenIdle: () => () => {} });
    scm.follow("/repo-join", "local");
    const a = scm.refresh();
    const b = scm.refresh();
    expect(b).toBe(a);
    const c = scm.refresh({ remote: "auto" });
    expect(c).not.toBe(a);
    await Promise.all([a, c]);
    expect(calls.filter((x) => x === "fetch")).toHaveLength(1);
    // Within five minutes "auto" does not fetch again; "always" does.
    await scm.refresh({ remote: "auto" });
    expect(calls.filter((x) => x === "fetch")).toHaveLength(1);
    await scm.refresh({ remote: "always" });
    expect(calls.filter((x) => x === "fetch")).toHaveLength(2);
  });
});

describe("remote actions", () => {
  it.each([
    ["diverged", { ahead: 2, behind: 1 }, { ok: false, action: null, blocked: "diverged" }, []],
    ["behind pulls after a fetch", { behind: 1 }, { ok: true, action: "pull" }, ["fetch", "pullFfOnly"]],
    ["ahead pushes", { ahead: 1 }, { ok: true, action: "push" }, ["push"]],
    ["level fetches", {}, { ok: true, action: "fetch" }, ["fetch"]],
    ["no upstream", { upstream: null }, { ok: false, action: null, blocked: "missing-upstream" }, []],
  ] as const)("contextual: %s", async (_name, counts, result, remoteCalls) => {
    const { port, calls } = recordedPort(() => repoStatus(counts));
    const scm = new SourceControl(port, { whenIdle: () => () => {} });
    scm.follow("/repo", "local");
    await scm.refresh();
    calls.length = 0;
    expect(await scm.runRemoteAction()).toEqual(result);
    expect(calls.filter((c) => c !== "status" && c !== "panelSnapshot")).toEqual(remoteCalls);
    expect(scm.store.getState().busyAction).toBeNull();
  });

  it("follows a switch to a branch without an upstream", async () => {
    let answer = repoStatus();
    const { port, calls } = recordedPort(() => answer);
    const scm = new SourceControl(port, { whenIdle: () => () => {} });
    scm.follow("/repo", "local");
    await scm.refresh();
    answer = repoStatus({ branch: "topic", upstream: null });
    await scm.refresh();
    const { repo, status } = scm.store.getState();
    expect(repo).toMatchObject({ branch: "topic", upstream: null });
    expect(currentUpstream(repo, status)).toBeNull();
    calls.length = 0;
    expect(await scm.runRemoteAction("fetch")).toEqual({ ok: false, action: null, blocked: "missing-upstream" });
    expect(calls).toEqual([]);
  });

  it("keeps a failed push's message", async () => {
    const { port } = recordedPort(() => repoStatus({ ahead: 1 }), { push: "rejected: non-fast-forward" });
    const scm = new SourceControl(port, { whenIdle: () => () => {} });
    scm.follow("/repo", "local");
    await scm.refresh();
    expect(await scm.runRemoteAction("push")).toEqual({ ok: false, action: "push", error: "rejected: non-fast-forward" });
    expect(scm.store.getState().lastRemoteError).toBe("rejected: non-fast-forward");
  });
});
