import { describe, expect, it } from "vitest";

import { findColorLiterals, pickerValue, recoloured } from "./colorSwatches";

describe("colour swatches", () => {
  it("finds hex literals at a word end and colour calls", () => {
    const text = '{"a": "#12345678", "b": "#abc", "c": "#abcd", "d": "#1234567", "e": "RGBA(1, 2, 3, 0.5)", "f": "hsl(10 20% 30%)", "g": "#fffz"}';
    expect(findColorLiterals(text).map((l) => l.text)).toEqual(["#12345678", "#abc", "#abcd", "RGBA(1, 2, 3, 0.5)", "hsl(10 20% 30%)"]);
    expect(findColorLiterals("x #fff", 10)[0]).toMatchObject({ from: 12, to: 16, hex: true });
  });

  it.each([
    ["#11223380", "#112233", "#aabbcc", "#aabbcc80"],
    ["#abc", "#aabbcc", "#102030", "#102030"],
    ["#abc8", "#aabbcc", "#102030", "#10203088"],
    ["#A1B2C3", "#a1b2c3", "#000000", "#000000"],
  ])("%s shows %s in the picker; picking %s gives %s", (literal, shown, chosen, result) => {
    expect(pickerValue(literal)).toBe(shown);
    expect(recoloured(literal, chosen)).toBe(result);
  });
});
