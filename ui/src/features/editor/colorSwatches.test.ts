// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";

import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import { colorSwatches, findColorLiterals, pickerValue, recoloured } from "./colorSwatches";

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

describe("the swatch extension in an editor", () => {
  it("puts a picker before an 8-digit literal and keeps the alpha when a colour is picked", () => {
    const parent = document.createElement("div");
    document.body.appendChild(parent);
    const doc = '{ "primary": "#11223380", "muted": "rgb(1, 2, 3)" }';
    const view = new EditorView({ state: EditorState.create({ doc, extensions: [colorSwatches()] }), parent });
    expect(parent.querySelectorAll(".cm-color-swatch")).toHaveLength(2);
    const picker = parent.querySelector<HTMLInputElement>(".cm-color-swatch-input")!;
    expect(picker.value).toBe("#112233");
    picker.value = "#aabbcc";
    picker.dispatchEvent(new Event("change"));
    expect(view.state.doc.toString()).toBe('{ "primary": "#aabbcc80", "muted": "rgb(1, 2, 3)" }');
    view.destroy();
    parent.remove();
  });
});
