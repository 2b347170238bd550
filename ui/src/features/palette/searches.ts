// The palette's two searches behind a debounce: shell history and file contents. Answers to
// anything but the newest term are dropped.
import { useCallback, useEffect, useState } from "react";

import { createContentSearch } from "../explorer";
import { native } from "../../platform/native";
import { errorText } from "../../platform/strings";
import type { GrepMatch } from "../../platform/native/replies/files";
import { HISTORY_DELAY_MS, HISTORY_LIMIT, historyCommandsOf } from "./mode";

export interface SearchState<T> {
  results: T[];
  loading: boolean;
  error: string | null;
}

const idle = <T>(): SearchState<T> => ({ results: [], loading: false, error: null });
const isIdle = (s: SearchState<unknown>) => !s.loading && s.error === null && s.results.length === 0;
// An idle answer to an idle state keeps the state as it is: a search that is off would
// otherwise redraw the palette once more on every keystroke.
const unlessBothIdle =
  <T>(next: SearchState<T>) =>
  (s: SearchState<T>) =>
    isIdle(s) && isIdle(next) ? s : next;

// A failed read shows as a failure with a retry, never as an empty history.
export function useHistorySearch(term: string, enabled: boolean): SearchState<string> & { retry(): void } {
  const [state, setState] = useState<SearchState<string>>(idle);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!enabled) return setState(unlessBothIdle(idle<string>()));
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    const timer = setTimeout(() => {
      native.historyList(term, HISTORY_LIMIT).then(
        (entries) => live && setState({ results: historyCommandsOf(entries), loading: false, error: null }),
        (e) => live && setState({ results: [], loading: false, error: errorText(e) || "Search failed" }),
      );
    }, HISTORY_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [term, enabled, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { ...state, retry };
}

export type ContentHit = GrepMatch;

export function useContentSearch(root: string | null, term: string, enabled: boolean) {
  const [state, setState] = useState<SearchState<ContentHit>>(idle);
  const [search] = useState(() => createContentSearch((next) => setState(unlessBothIdle(next))));
  useEffect(() => search.search(root, term, enabled), [search, root, term, enabled]);
  useEffect(() => () => search.dispose(), [search]);
  return { ...state, retry: search.retry };
}
