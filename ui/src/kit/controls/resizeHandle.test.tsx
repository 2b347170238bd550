// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { ResizeHandle } from "./ResizeHandle";
import { END_ROUNDING, glowCentre, glowStaysAfterResize, lensBulge, lensHalfWidth, lensPath } from "./resizeGlow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the glow's geometry", () => {
  test.each([
    [0, 1.6],
    [55, 1.6 * 0.25],
    [-55, 1.6 * 0.25],
    [109, 1.6 * (1 / 110) ** 2],
    [110, 0],
    [300, 0],
  ])("the lens bulges %s px from the pointer by %s px", (d, bulge) => {
    expect(lensBulge(d)).toBeCloseTo(bulge, 6);
  });

  test("the lens narrows to a round end near either end of the handle", () => {
    expect(lensHalfWidth(0, 0, 400)).toBe(0);
    expect(lensHalfWidth(400, 400, 400)).toBe(0);
    expect(lensHalfWidth(END_ROUNDING, END_ROUNDING, 400)).toBeCloseTo(1.6);
    const near = lensHalfWidth(4, 4, 400);
    expect(near).toBeGreaterThan(0);
    expect(near).toBeLessThan(1.6);
  });

  test("the path stays inside the overlay and the handle, and is empty on an empty handle", () => {
    const path = lensPath(200, 400);
    const points = [...path.matchAll(/(-?[\d.]+) (-?[\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    expect(points.length).toBeGreaterThan(100);
    for (const [x, y] of points) {
      expect(x).toBeGreaterThanOrEqual(12 - 1.6);
      expect(x).toBeLessThanOrEqual(12 + 1.6);
      expect(y).toBeGreaterThanOrEqual(90);
      expect(y).toBeLessThanOrEqual(310);
    }
    expect(lensPath(10, 0)).toBe("");
  });

  test("the glow centres on the pointer, else the middle, and stays after a resize only on the handle", () => {
    expect(glowCentre(null, 300)).toBe(150);
    expect(glowCentre(40, 300)).toBe(40);
    expect(glowCentre(-10, 300)).toBe(0);
    const box = { left: 100, right: 104, top: 0, bottom: 300 };
    expect(glowStaysAfterResize({ x: 107, y: 10 }, box)).toBe(true);
    expect(glowStaysAfterResize({ x: 109, y: 10 }, box)).toBe(false);
    expect(glowStaysAfterResize({ x: 102, y: 301 }, box)).toBe(false);
    expect(glowStaysAfterResize(null, box)).toBe(false);
  });
});

describe("ResizeHandle", () => {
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
  });

  test("a separator with its label and values, lit while hovered or resizing", () => {
    act(() => root.render(<ResizeHandle aria-valuenow={320} aria-valuemin={240} aria-valuemax={640} />));
    const handle = host.querySelector('[data-slot="resize-handle"]')!;
    expect(handle.getAttribute("role")).toBe("separator");
    expect(handle.getAttribute("aria-label")).toBe("Resize panel");
    expect(handle.getAttribute("aria-valuenow")).toBe("320");
    const glow = () => host.querySelector('[data-slot="resize-glow"]')!.getAttribute("data-lit");
    expect(glow()).toBe("false");
    act(() => handle.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, clientX: 1, clientY: 5 })));
    expect(glow()).toBe("true");
    act(() => handle.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })));
    expect(glow()).toBe("false");
    act(() => root.render(<ResizeHandle resizing />));
    expect(glow()).toBe("true");
    expect(host.querySelector('[data-slot="resize-handle"]')!.getAttribute("data-resizing")).toBe("true");
    // The resize ends with the pointer far away: the glow goes.
    act(() => window.dispatchEvent(new MouseEvent("mousemove", { clientX: 500, clientY: 5 })));
    act(() => root.render(<ResizeHandle resizing={false} />));
    expect(glow()).toBe("false");
  });
});
