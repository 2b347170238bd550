// The page's clock. Everything that stamps or compares times reads it here, so tests can
// put a fixed or stepping clock in its place.
export interface Clock {
  now(): number;
}

const systemClock: Clock = { now: () => Date.now() };
let active: Clock = systemClock;

export function now(): number {
  return active.now();
}

// Replaces the clock (tests); with no argument the system clock comes back.
export function setClock(clock?: Clock): void {
  active = clock ?? systemClock;
}
