// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from "vitest";

import { createQuickSwitcher, spaceSwitchOrder, tabSwitchOrder } from "./quickSwitch";

const stops: Array<() => void> = [];
afterEach(() => stops.splice(0).forEach((s) => s()));

function switcher(order: string[]) {
  const onCommit = vi.fn();
  const s = createQuickSwitcher({ getOrder: () => order, onCommit });
  stops.push(s.install(window));
  const up = (key: string, ctrlKey = false) => window.dispatchEvent(new KeyboardEvent("keyup", { key, ctrlKey }));
  const down = (key: string) => {
    const e = new KeyboardEvent("keydown", { key, cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  };
  return { s, onCommit, up, down, index: () => s.store.getState()?.index ?? null };
}

describe("quick switcher", () => {
  test.each([
    // steps, keys released, committed entry
    ["two steps, Ctrl released", [1, 1], "c"],
    ["one step", [1], "b"],
    ["back from the first wraps to the last", [-1], "c"],
    ["three steps come round to the first: nothing", [1, 1, 1], null],
  ])("%s", (_name, steps, committed) => {
    const { s, onCommit, up } = switcher(["a", "b", "c"]);
    for (const d of steps) s.step(d);
    up("Tab", true);
    expect(onCommit).not.toHaveBeenCalled();
    // The release of Ctrl itself, reported with Ctrl still held.
    up("Control", true);
    expect(s.store.getState()).toBeNull();
    if (committed === null) expect(onCommit).not.toHaveBeenCalled();
    else expect(onCommit).toHaveBeenCalledWith(committed);
  });

  test("Escape cancels and is taken; a lost focus cancels; one entry opens nothing", () => {
    const { s, onCommit, up, down, index } = switcher(["a", "b"]);
    s.step(1);
    expect(index()).toBe(1);
    expect(down("Escape")).toBe(true);
    up("Control");
    expect(onCommit).not.toHaveBeenCalled();
    s.step(1);
    window.dispatchEvent(new Event("blur"));
    expect(index()).toBeNull();
    expect(down("Escape")).toBe(false);

    const single = switcher(["only"]);
    single.s.step(1);
    expect(single.index()).toBeNull();
  });
});

describe("orders", () => {
  test.each([
    [3, [1, 2, 3, 5, 1, 4], [1, 2, 3, 4], [3, 4, 1, 2]],
    [3, [], [1, 2, 3, 4], [3, 1, 2, 4]],
    // Visits of other spaces' tabs are left out.
    [2, [9, 1, 2], [1, 2], [2, 1]],
    [null, [1], [1, 2], [1, 2]],
  ])("active %j, visits %j, space tabs %j", (active, visits, space, order) => {
    expect(tabSwitchOrder(active, visits, space)).toEqual(order);
  });

  test("spaces: the active one first, then list order", () => {
    expect(spaceSwitchOrder("b", ["a", "b", "c"])).toEqual(["b", "a", "c"]);
    expect(spaceSwitchOrder("x", ["a", "b"])).toEqual(["a", "b"]);
  });
});
