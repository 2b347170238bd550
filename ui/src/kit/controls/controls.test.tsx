// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { usePresence } from "./hooks";
import { StatusOrb } from "./loaders";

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

function Probe({ open }: { open: boolean }) {
  const { mounted, state } = usePresence(open);
  return mounted ? <i data-state={state} /> : null;
}

describe("controls", () => {
  test("the presence delay unmounts 150 ms after closing, and reopening cancels it", () => {
    vi.useFakeTimers();
    act(() => root.render(<Probe open />));
    act(() => root.render(<Probe open={false} />));
    expect(host.querySelector("i")?.getAttribute("data-state")).toBe("closed");
    act(() => vi.advanceTimersByTime(100));
    act(() => root.render(<Probe open />));
    act(() => vi.advanceTimersByTime(200));
    expect(host.querySelector("i")?.getAttribute("data-state")).toBe("open");
    act(() => root.render(<Probe open={false} />));
    act(() => vi.advanceTimersByTime(149));
    expect(host.querySelector("i")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(host.querySelector("i")).toBeNull();
  });

  test("the orb's grid and label follow its size and status", () => {
    act(() => root.render(<StatusOrb size={48} generating />));
    const orb = host.querySelector("[data-slot=status-orb]")!;
    expect(orb.getAttribute("data-status")).toBe("streaming");
    expect(orb.querySelector("[role=status]")!.getAttribute("aria-label")).toBe("AI Generating");
    expect(orb.querySelectorAll("[data-phase]")).toHaveLength(16);
    act(() => root.render(<StatusOrb size="xs" status="error" />));
    expect(host.querySelectorAll("[data-phase]")).toHaveLength(9);
    expect(host.querySelector("[role=status]")!.getAttribute("aria-label")).toBe("Torvanel Error");
  });
});
