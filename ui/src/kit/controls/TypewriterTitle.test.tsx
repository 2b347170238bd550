// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { TYPE_MS, TypewriterTitle } from "./TypewriterTitle";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.documentElement.classList.remove("tv-reduce-motion");
  vi.useRealTimers();
});

const shown = () => host.querySelector(".tv-typewriter")!.textContent;

test.each([
  ["types a model's title in, a character each tick", false, ["", "Na", "Named"]],
  ["shows it at once under the app's reduce-motion setting", true, ["Named", "Named", "Named"]],
])("%s", (_what, reduced, frames) => {
  document.documentElement.classList.toggle("tv-reduce-motion", reduced);
  act(() => root.render(<TypewriterTitle text="Ask Torvanel" />));
  expect(shown()).toBe("Ask Torvanel");
  act(() => root.render(<TypewriterTitle text="Named" streamKey={1} />));
  const seen = [shown()];
  act(() => vi.advanceTimersByTime(2 * TYPE_MS));
  seen.push(shown());
  act(() => vi.advanceTimersByTime(3 * TYPE_MS));
  seen.push(shown());
  expect(seen).toEqual(frames);
});

test("a long list of settled titles mounts without asking the motion query per row", () => {
  const asked = vi.spyOn(window, "matchMedia");
  act(() =>
    root.render(
      <>
        {Array.from({ length: 50 }, (_, i) => (
          <TypewriterTitle key={i} text={`Chat ${i}`} streamKey={i} />
        ))}
      </>,
    ),
  );
  expect(host.querySelectorAll(".tv-typewriter")).toHaveLength(50);
  expect(asked).not.toHaveBeenCalled();
  asked.mockRestore();
});
