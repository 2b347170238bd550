// Colour swatches in theme files: a small filled square before every colour literal in view,
// and for hex literals a native colour picker that rewrites the literal, keeping its alpha.
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import type { Extension, Range } from "@codemirror/state";

export interface ColorLiteral {
  from: number;
  to: number;
  text: string;
  hex: boolean;
}

const LITERAL = /#(?:[0-9a-f]{8}|[0-9a-f]{6}|[0-9a-f]{4}|[0-9a-f]{3})\b|\b(?:rgba?|hsla?)\([^)]*\)/gi;

export function findColorLiterals(text: string, offset = 0): ColorLiteral[] {
  const out: ColorLiteral[] = [];
  for (const m of text.matchAll(LITERAL)) {
    const from = offset + (m.index ?? 0);
    out.push({ from, to: from + m[0].length, text: m[0], hex: m[0].startsWith("#") });
  }
  return out;
}

// The picker takes six digits: short forms are doubled and an alpha pair is cut off.
export function pickerValue(literal: string): string {
  const digits = literal.slice(1).toLowerCase();
  if (digits.length === 3 || digits.length === 4) return `#${[...digits.slice(0, 3)].map((d) => d + d).join("")}`;
  return `#${digits.slice(0, 6)}`;
}

// The literal after picking `chosen` (#rrggbb): the colour digits change, the alpha stays.
export function recoloured(literal: string, chosen: string): string {
  const digits = literal.slice(1);
  const colour = chosen.slice(1, 7);
  if (digits.length === 8) return `#${colour}${digits.slice(6)}`;
  if (digits.length === 4) return `#${colour}${digits[3]}${digits[3]}`;
  return `#${colour}`;
}

class SwatchWidget extends WidgetType {
  constructor(readonly literal: ColorLiteral) {
    super();
  }
  eq(other: SwatchWidget) {
    return other.literal.text === this.literal.text && other.literal.from === this.literal.from;
  }
  toDOM(view: EditorView) {
    const swatch = document.createElement("span");
    swatch.className = "cm-color-swatch";
    swatch.style.background = this.literal.text;
    if (!this.literal.hex) return swatch;
    const input = document.createElement("input");
    input.type = "color";
    input.className = "cm-color-swatch-input";
    input.value = pickerValue(this.literal.text);
    input.addEventListener("input", () => (swatch.style.background = input.value));
    input.addEventListener("change", () => {
      const { from, to, text } = this.literal;
      if (view.state.sliceDoc(from, to) !== text) return;
      view.dispatch({ changes: { from, to, insert: recoloured(text, input.value) } });
    });
    swatch.appendChild(input);
    return swatch;
  }
  ignoreEvent() {
    return true;
  }
}

function swatches(view: EditorView): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  for (const { from, to } of view.visibleRanges)
    for (const literal of findColorLiterals(view.state.sliceDoc(from, to), from))
      ranges.push(Decoration.widget({ widget: new SwatchWidget(literal), side: -1 }).range(literal.from));
  return Decoration.set(ranges, true);
}

export function colorSwatches(): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = swatches(view);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged) this.decorations = swatches(update.view);
      }
    },
    { decorations: (v) => v.decorations },
  );
}
