// When the animated atmosphere is not worth its cost: a canvas whose frames keep taking
// longer than the budget would keep an idle window busy. It then shows one still frame, as
// under reduced motion (as it does at once on a software GL renderer).

export const FRAME_BUDGET_MS = 4;
export const SLOW_SPELL_MS = 1000;

// Watches drawn frames: slow once every frame of the last second took over the budget. One
// fast frame starts the spell over, so a single stall (a resize, a tab switch) never counts.
export class SlowFrameWatch {
  #since: number | null = null;

  // `at` is when the frame was drawn, `took` how long it took; answers whether the spell is long enough.
  frame(at: number, took: number): boolean {
    if (took <= FRAME_BUDGET_MS) {
      this.#since = null;
      return false;
    }
    this.#since ??= at;
    return at - this.#since >= SLOW_SPELL_MS;
  }
}
