import { describe, expect, it } from "vitest";

import { countBadge, terminalMenuLabels } from "./menuLabels";

describe("terminal menu labels", () => {
  it.each([
    [0, "Open terminal menu", "Terminal", "0"],
    [1, "Open terminal menu, 1 running", "1 process running", "1"],
    [2, "Open terminal menu, 2 running", "2 processes running", "2"],
    [9, "Open terminal menu, 9 running", "9 processes running", "9"],
    [10, "Open terminal menu, 10 running", "10 processes running", "9+"],
  ])("%i running", (count, ariaLabel, title, badge) => {
    expect(terminalMenuLabels(count)).toEqual({ ariaLabel, title });
    expect(countBadge(count)).toBe(badge);
  });
});
