// How many matches a pane's search found and which one is current, for the find fields to show.
import { useSyncExternalStore } from "react";

export interface SearchResults {
  // -1 when there are more matches than are highlighted and the current one is not numbered.
  index: number;
  count: number;
}

const results = new Map<string, SearchResults>();
const listeners = new Set<() => void>();

export function setSearchResults(leafId: string, value: SearchResults | null) {
  const old = results.get(leafId);
  if (value ? old?.index === value.index && old?.count === value.count : !old) return;
  if (value) results.set(leafId, value);
  else results.delete(leafId);
  listeners.forEach((listener) => listener());
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function useSearchResults(leafId: string | null): SearchResults | null {
  return useSyncExternalStore(subscribe, () => (leafId === null ? null : (results.get(leafId) ?? null)));
}

// "2 of 5", "5 matches" past the highlight limit, "No results" for a query that matched nothing.
export function resultsLabel(value: SearchResults | null, query: string): string {
  if (!query || !value) return "";
  if (value.count === 0) return "No results";
  return value.index < 0 ? `${value.count} matches` : `${value.index + 1} of ${value.count}`;
}
