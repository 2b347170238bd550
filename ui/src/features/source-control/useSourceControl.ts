// The source-control state of a folder as a React hook: one SourceControl per mounted panel,
// following the folder, the workspace environment and window focus.
import { useEffect, useMemo } from "react";
import { useStore } from "zustand";

import { native } from "../../platform/native";
import { currentEnvKey, useWorkspaceEnvStore } from "../../platform/workspaceEnv";
import { SourceControl, type ScmPort } from "./sourceControl";

export const nativeScm: ScmPort = {
  panelSnapshot: (cwd) => native.gitPanelSnapshot(cwd),
  status: (repoRoot) => native.gitStatus(repoRoot),
  fetch: (repoRoot) => native.gitFetch(repoRoot),
  pullFfOnly: (repoRoot) => native.gitPullFfOnly(repoRoot),
  push: (repoRoot) => native.gitPush(repoRoot),
};

export function useSourceControl(path: string | null, enabled = true) {
  const scm = useMemo(() => new SourceControl(nativeScm), []);
  const env = useStore(useWorkspaceEnvStore, () => currentEnvKey());
  useEffect(() => scm.follow(path, env, enabled), [scm, path, env, enabled]);
  useEffect(() => {
    const onFocus = () => scm.onFocus();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      scm.dispose();
    };
  }, [scm]);
  const state = useStore(scm.store);
  const status = state.status;
  return {
    ...state,
    scm,
    changedCount: status?.changedFiles.length ?? 0,
    upstream: status?.upstream ?? state.repo?.upstream ?? null,
    ahead: status?.ahead ?? 0,
    behind: status?.behind ?? 0,
  };
}

export type SourceControlHandle = ReturnType<typeof useSourceControl>;
