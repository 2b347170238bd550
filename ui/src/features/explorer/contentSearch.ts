// Content search behind the explorer's search: waits 140 ms after the last query, streams
// batches as the back end finds them, and ignores answers to anything but the newest query.
import { native } from "../../platform/native";

export interface ContentSearchState<Hit> {
  results: Hit[];
  loading: boolean;
  error: string | null;
}

export const CONTENT_SEARCH_DELAY_MS = 140;
export const CONTENT_SEARCH_MAX = 80;

export function createContentSearch<Hit = unknown>(onState: (state: ContentSearchState<Hit>) => void) {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: { root: string | null; query: string; enabled: boolean } = { root: null, query: "", enabled: false };

  function run(root: string | null, query: string, enabled: boolean) {
    last = { root, query, enabled };
    generation += 1;
    if (timer) clearTimeout(timer);
    timer = null;
    if (!enabled || !root || query.length < 2) return onState({ results: [], loading: false, error: null });
    const mine = generation;
    let results: Hit[] = [];
    onState({ results, loading: true, error: null });
    timer = setTimeout(() => {
      timer = null;
      const onPartial = (batch: unknown) => {
        if (mine !== generation || !Array.isArray(batch)) return;
        results = [...results, ...(batch as Hit[])];
        onState({ results, loading: true, error: null });
      };
      native
        .grepInteractive<{ hits?: Hit[] }>(query, root, CONTENT_SEARCH_MAX, onPartial)
        .then((answer) => {
          if (mine === generation) onState({ results: answer?.hits ?? [], loading: false, error: null });
        })
        .catch((error: unknown) => {
          if (mine === generation) onState({ results: [], loading: false, error: error instanceof Error ? error.message : String(error) });
        });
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
