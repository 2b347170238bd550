// The palette's two searches behind a debounce: shell history and file contents. Answers to
// anything but the newest term are dropped.
import { useEffect, useState } from "react";

import { createContentSearch } from "../explorer";
import { historyList } from "../../platform/history";
import type { GrepMatch } from "../../platform/native/replies/files";
import { HISTORY_DELAY_MS, HISTORY_LIMIT, historyCommandsOf } from "./mode";

export interface SearchState<T> {
  results: T[];
  loading: boolean;
  error: string | null;
}

const idle = <T>(): SearchState<T> => ({ results: [], loading: false, error: null });

export function useHistorySearch(term: string, enabled: boolean): SearchState<string> {
  const [state, setState] = useState<SearchState<string>>(idle);
  useEffect(() => {
    if (!enabled) return setState(idle());
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    const timer = setTimeout(() => {
      void historyList<unknown>(term, HISTORY_LIMIT).then((entries) => live && setState({ results: historyCommandsOf(entries), loading: false, error: null }));
    }, HISTORY_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [term, enabled]);
  return state;
}

export type ContentHit = GrepMatch;

export function useContentSearch(root: string | null, term: string, enabled: boolean) {
  const [state, setState] = useState<SearchState<ContentHit>>(idle);
  const [search] = useState(() => createContentSearch(setState));
  useEffect(() => search.search(root, term, enabled), [search, root, term, enabled]);
  useEffect(() => () => search.dispose(), [search]);
  return { ...state, retry: search.retry };
}
