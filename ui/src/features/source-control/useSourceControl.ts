// The source-control state of a folder as a React hook, following the folder, the workspace
// environment and window focus.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { native } from "../../platform/native";
import { currentEnvKey, useWorkspaceEnvStore } from "../../platform/workspaceEnv";
import { onGitChange } from "../../workspace/gitChanges";
import { currentUpstream, SourceControl, type ScmPort } from "./sourceControl";

export const nativeScm: ScmPort = {
  panelSnapshot: (cwd) => native.gitPanelSnapshot(cwd),
  status: (repoRoot) => native.gitStatus(repoRoot),
  fetch: (repoRoot) => native.gitFetch(repoRoot),
  pullFfOnly: (repoRoot) => native.gitPullFfOnly(repoRoot),
  push: (repoRoot) => native.gitPush(repoRoot),
};

// One SourceControl per folder and environment, shared by every view showing it: the side
// pane's change count and the panel read one status, and the panel's actions reach the count
// at once. A folder nobody shows any more is let go after the current task, so a view that
// remounts at once (a re-render, a strict-mode check) keeps the loaded state.
interface Lease {
  scm: SourceControl;
  users: number;
  drop: ReturnType<typeof setTimeout> | null;
  unlisten: () => void;
}
const leases = new Map<string, Lease>();
// What a view without a folder (or disabled) shows: never followed, so always empty.
const IDLE = new SourceControl(nativeScm);

function acquire(key: string, path: string): Lease {
  let lease = leases.get(key);
  if (!lease) {
    const scm = new SourceControl(nativeScm);
    const onFocus = () => scm.onFocus();
    window.addEventListener("focus", onFocus);
    const offChange = onGitChange(path, () => void scm.refresh().catch(() => {}));
    const unlisten = () => {
      window.removeEventListener("focus", onFocus);
      offChange();
    };
    lease = { scm, users: 0, drop: null, unlisten };
    leases.set(key, lease);
  }
  if (lease.drop) clearTimeout(lease.drop);
  lease.drop = null;
  lease.users++;
  return lease;
}

function release(key: string, lease: Lease): void {
  if (--lease.users > 0) return;
  lease.drop = setTimeout(() => {
    if (lease.users > 0 || leases.get(key) !== lease) return;
    leases.delete(key);
    lease.unlisten();
    lease.scm.dispose();
  }, 0);
}

// Test seam: how many folders are followed now.
export const followedFolderCount = () => leases.size;

export function useSourceControl(path: string | null, enabled = true) {
  const env = useStore(useWorkspaceEnvStore, () => currentEnvKey());
  const key = enabled && path ? `${env}\u0000${path}` : null;
  const [scm, setScm] = useState(() => (key && leases.get(key)?.scm) || IDLE);
  useEffect(() => {
    if (!key || !path) {
      setScm(IDLE);
      return;
    }
    const lease = acquire(key, path);
    setScm(lease.scm);
    lease.scm.follow(path, env, true);
    return () => release(key, lease);
  }, [key, path, env]);
  const state = useStore(scm.store);
  const status = state.status;
  return {
    ...state,
    scm,
    changedCount: status?.changedFiles.length ?? 0,
    upstream: currentUpstream(state.repo, status),
    ahead: status?.ahead ?? 0,
    behind: status?.behind ?? 0,
  };
}

export type SourceControlHandle = ReturnType<typeof useSourceControl>;
