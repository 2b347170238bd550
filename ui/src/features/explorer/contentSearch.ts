// Content search behind the explorer's search: waits 140 ms after the last query, streams
// batches as the back end finds them, and ignores answers to anything but the newest query.
import { native } from "../../platform/native";
import type { GrepMatch } from "../../platform/native/replies/files";
import { errorText } from "../../platform/strings";

export interface ContentSearchState {
  results: GrepMatch[];
  loading: boolean;
  error: string | null;
}

export const CONTENT_SEARCH_DELAY_MS = 140;
export const CONTENT_SEARCH_MAX = 80;

export function createContentSearch(onState: (state: ContentSearchState) => void) {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: { root: string | null; query: string; enabled: boolean } = { root: null, query: "", enabled: false };
  const running = new Set<Promise<unknown>>();

  // The back end stops every search older than the one it started last. Two calls that wait
  // for a worker together may start in either order, so an answer to a call sent while older
  // ones were still running may be a stopped one: it is asked again once those have settled.
  function call(mine: number, root: string, query: string) {
    const older = [...running];
    let results: GrepMatch[] = [];
    const onPartial = (batch: unknown) => {
      if (mine !== generation || !Array.isArray(batch)) return;
      results = [...results, ...(batch as GrepMatch[])];
      onState({ results, loading: true, error: null });
    };
    const request = native.grepInteractive(query, root, CONTENT_SEARCH_MAX, onPartial);
    running.add(request);
    void request.catch(() => {}).finally(() => running.delete(request));
    request
      .then((answer) => {
        if (mine !== generation) return;
        if (older.length > 0) {
          void Promise.allSettled(older).then(() => mine === generation && call(mine, root, query));
          return;
        }
        onState({ results: answer.hits, loading: false, error: null });
      })
      .catch((error: unknown) => {
        if (mine === generation) onState({ results: [], loading: false, error: errorText(error) });
      });
  }

  function run(root: string | null, query: string, enabled: boolean) {
    last = { root, query, enabled };
    generation += 1;
    if (timer) clearTimeout(timer);
    timer = null;
    if (!enabled || !root || query.length < 2) return onState({ results: [], loading: false, error: null });
    const mine = generation;
    onState({ results: [], loading: true, error: null });
    timer = setTimeout(() => {
      timer = null;
      call(mine, root, query);
    }, CONTENT_SEARCH_DELAY_MS);
  }

  return {
    search: run,
    retry: () => run(last.root, last.query, last.enabled),
    dispose: () => {
      generation += 1;
      if (timer) clearTimeout(timer);
    },
  };
}
