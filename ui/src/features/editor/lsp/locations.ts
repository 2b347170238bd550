// Definition and reference results (locations or location links) as places, and the picker's
// labels for several of them.
import type { Range } from "./positions";
import { uriToPath } from "./uri";

export interface Place {
  uri: string;
  range: Range;
}

export function placesOf(result: unknown): Place[] {
  const list = Array.isArray(result) ? result : result ? [result] : [];
  const out: Place[] = [];
  for (const r of list as Record<string, unknown>[]) {
    if (!r || typeof r !== "object") continue;
    if (typeof r.targetUri === "string") {
      const range = (r.targetSelectionRange ?? r.targetRange) as Range | undefined;
      if (range) out.push({ uri: r.targetUri, range });
    } else if (typeof r.uri === "string" && r.range) out.push({ uri: r.uri, range: r.range as Range });
  }
  return out;
}

export interface PlaceLabel {
  label: string;
  place: Place;
}

// "path:line" (1-based; the path relative to the root when inside it), de-duplicated, sorted.
export function placeLabels(places: readonly Place[], root: string): PlaceLabel[] {
  const prefix = root.endsWith("/") ? root : `${root}/`;
  const seen = new Map<string, PlaceLabel>();
  for (const place of places) {
    const path = uriToPath(place.uri);
    const shown = path.startsWith(prefix) ? path.slice(prefix.length) : path;
    const label = `${shown}:${place.range.start.line + 1}`;
    if (!seen.has(label)) seen.set(label, { label, place });
  }
  return [...seen.values()].sort((a, b) => a.label.localeCompare(b.label, undefined, { numeric: true }));
}
