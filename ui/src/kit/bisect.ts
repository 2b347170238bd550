// The last of `starts` (ascending; null where not known yet) at or before `value`, by
// bisection; 0 when none is. Lists of thousands of rows are searched on every scroll event.
export function lastAtOrBefore(starts: (i: number) => number | null, count: number, value: number): number {
  let lo = 0;
  let hi = count - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = starts(mid);
    if (at === null || at <= value) {
      if (at !== null) found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}
