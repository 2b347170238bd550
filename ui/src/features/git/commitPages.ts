// Loading a repository's commits page by page (commits already listed are skipped; answers of
// an older request are dropped) and the file lists of a few commits.
import { useCallback, useEffect, useRef, useState } from "react";

import { native } from "../../platform/native";
import { onGitChange } from "../../workspace/gitChanges";
import { appendPage, type Commit, type CommitFile } from "./commits";

const FILES_CACHE = 16;

export const errorText = (e: unknown, fallback: string) => (e instanceof Error ? e.message : typeof e === "string" ? e : "") || fallback;

export function useCommitPages(repoRoot: string, pageSize: number) {
  const [commits, setCommits] = useState<Commit[]>([]);
  const [state, setState] = useState<"loading" | "error" | "ready">("loading");
  const [error, setError] = useState<string | null>(null);
  const [end, setEnd] = useState(false);
  const [more, setMore] = useState<"idle" | "loading" | "error">("idle");
  const [moreError, setMoreError] = useState<string | null>(null);
  const request = useRef(0);
  const listed = useRef<Commit[]>([]);

  // A reload after a change keeps the listed commits on screen until the new first page comes.
  const load = useCallback(
    (quiet: boolean) => {
      const id = ++request.current;
      if (!quiet) {
        listed.current = [];
        setCommits([]);
        setState("loading");
      }
      setEnd(false);
      setMore("idle");
      native
        .gitLog(repoRoot, pageSize)
        .then((page) => {
          if (id !== request.current) return;
          listed.current = page;
          setCommits(page);
          setEnd(page.length < pageSize);
          setState("ready");
        })
        .catch((e) => {
          if (id !== request.current) return;
          setError(errorText(e, "Unknown error"));
          setState("error");
        });
    },
    [repoRoot, pageSize],
  );
  const first = useCallback(() => load(false), [load]);

  const loadMore = useCallback(() => {
    const last = listed.current.at(-1);
    if (!last) return;
    const id = request.current;
    setMore("loading");
    native
      .gitLog(repoRoot, pageSize, last.sha)
      .then((page) => {
        if (id !== request.current) return;
        listed.current = appendPage(listed.current, page);
        setCommits(listed.current);
        setEnd(page.length < pageSize);
        setMore("idle");
      })
      .catch((e) => {
        if (id !== request.current) return;
        setMoreError(errorText(e, "Failed to load more"));
        setMore("error");
      });
  }, [repoRoot, pageSize]);

  useEffect(first, [first]);
  useEffect(() => onGitChange(repoRoot, () => load(true)), [repoRoot, load]);
  return { commits, state, error, end, more, moreError, first, loadMore };
}

export function useCommitFiles(repoRoot: string) {
  const cache = useRef(new Map<string, CommitFile[]>());
  const [files, setFiles] = useState<{ sha: string; list: CommitFile[] | null; error: string | null } | null>(null);
  const load = useCallback(
    (sha: string) => {
      const hit = cache.current.get(sha);
      if (hit) return setFiles({ sha, list: hit, error: null });
      setFiles({ sha, list: null, error: null });
      native
        .gitCommitFiles(repoRoot, sha)
        .then((list) => {
          cache.current.set(sha, list);
          for (const key of cache.current.keys()) if (cache.current.size > FILES_CACHE && key !== sha) cache.current.delete(key);
          setFiles((f) => (f?.sha === sha ? { sha, list, error: null } : f));
        })
        .catch((e) => setFiles((f) => (f?.sha === sha ? { sha, list: null, error: errorText(e, "Unknown error") } : f)));
    },
    [repoRoot],
  );
  return { files, load };
}
