import { describe, expect, test } from "vitest";

import { extensionBadge, gradientAt, orbGeometry, selectionLineCount, spinnerCells } from "./spinnerMath";

describe("grid spinner and orb", () => {
  test("a 3 × 3 ripple starts at the centre and reaches the corners half a period later", () => {
    const cells = spinnerCells("ripple", 3, 3);
    const at = (i: number, j: number) => cells.find((c) => c.row === i && c.col === j)!.phase;
    expect(at(1, 1)).toBe(0);
    expect([at(0, 0), at(0, 2), at(2, 0), at(2, 2)]).toEqual([0.5, 0.5, 0.5, 0.5]);
    expect(at(0, 1)).toBe(0.5);
  });

  test("path colouring ranks cells by distance, then row, then column", () => {
    const cells = spinnerCells("ripple", 3, 3, "path");
    expect(cells.find((c) => c.row === 1 && c.col === 1)!.position).toBe(0);
    expect(cells.find((c) => c.row === 2 && c.col === 2)!.position).toBe(1);
  });

  test.each([
    [16, { cells: 3, gap: 1, cell: 5, corner: 1 }],
    [48, { cells: 4, gap: 4, cell: 9, corner: 2 }],
    [84, { cells: 4, gap: 7, cell: 16, corner: 4 }],
  ])("orb at %i px", (size, geometry) => expect(orbGeometry(size)).toEqual(geometry));

  test("gradients interpolate in OKLab and clamp to their ends", () => {
    const stops = [
      { color: "#000000", at: 0.2 },
      { color: "#ffffff", at: 1 },
    ];
    expect(gradientAt(stops, 0)).toBe("#000000");
    expect(gradientAt(stops, 2)).toBe("#ffffff");
    // OKLab's midpoint of black and white is lighter than sRGB's #808080
    expect(parseInt(gradientAt(stops, 0.6)!.slice(1, 3), 16)).toBeGreaterThan(0x60);
    expect(gradientAt([], 0.5)).toBeNull();
  });

  test.each([
    ["a\n\n", 1],
    ["", 0],
    ["a\nb", 2],
  ])("selection %j counts %i lines", (text, n) => expect(selectionLineCount(text)).toBe(n));

  test.each([
    ["README", "FILE"],
    ["report.final.pdf", "PDF"],
  ])("%s badge %s", (name, badge) => expect(extensionBadge(name)).toBe(badge));
});
