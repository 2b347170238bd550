// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { ComposerChips } from "./ComposerChips";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("composer chips", () => {
  test("order, badges, selection line counts; remove does not reach the chip", () => {
    const removed: string[] = [];
    const chipClicks = vi.fn();
    act(() =>
      root.render(
        <div onClick={chipClicks}>
          <ComposerChips
            files={[
              { id: "1", name: "README", kind: "file" },
              { id: "2", name: "report.final.pdf", kind: "file" },
              { id: "3", name: "sel", kind: "selection", text: "a\n\n", source: "editor" },
              { id: "4", name: "empty", kind: "selection" },
            ]}
            commands={[{ name: "plan", label: "Plan mode" }]}
            onRemoveFile={(id) => removed.push(id)}
          />
        </div>,
      ),
    );
    const chips = [...host.querySelectorAll("[data-slot=chip]")].map((c) => c.textContent);
    expect(chips).toEqual(["/plan", "FILEREADME×", "PDFreport.final.pdf×", "⌶sel · 1L×", "▤empty×"]);
    (host.querySelector('[aria-label="Remove README"]') as HTMLElement).click();
    expect(removed).toEqual(["1"]);
    expect(chipClicks).not.toHaveBeenCalled();
  });

  test("nothing is drawn with nothing to show", () => {
    act(() => root.render(<ComposerChips />));
    expect(host.innerHTML).toBe("");
  });
});
