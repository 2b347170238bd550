// Terminal colours of tool output as data: anser's JSON tokens, per line, computed on demand
// and in order (colour state carries from one line into the next). Nothing here makes HTML;
// the view turns the tokens into text spans.
import Anser from "anser";

export interface AnsiToken {
  text: string;
  color?: string;
  background?: string;
  bold?: boolean;
  dim?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
}

// Controls other than TAB left after the colour codes are gone (BEL, BS, CR, stray ESC).
// eslint-disable-next-line no-control-regex
const LEFTOVER = /[\x00-\x08\x0b-\x1f\x7f]/g;
const rgb = (v: string | null | undefined) => (v ? `rgb(${v})` : undefined);

export class AnsiLines {
  readonly lines: string[];
  readonly #done: AnsiToken[][] = [];
  readonly #anser = new Anser();
  // Whether the colour state at the end of the last line is anything but plain.
  #styled = false;

  constructor(text: string) {
    this.lines = text.split("\n");
    if (this.lines.length > 1 && this.lines[this.lines.length - 1] === "") this.lines.pop();
  }

  get length(): number {
    return this.lines.length;
  }

  tokens(index: number): AnsiToken[] {
    while (this.#done.length <= index && this.#done.length < this.lines.length) {
      const raw = this.lines[this.#done.length];
      // Most lines hold no escape at all: one plain token.
      if (!raw.includes("\x1b") && !this.#styled) {
        this.#done.push([{ text: raw.replace(LEFTOVER, "") }]);
        continue;
      }
      // anser paints the text before a call's first escape plainly: a line that starts in a
      // colour begins with an SGR it ignores (6, rapid blink), so the carried state applies.
      const entries = this.#anser.ansiToJson(this.#styled ? `\x1b[6m${raw}` : raw, { remove_empty: false });
      const last = entries[entries.length - 1];
      this.#styled = !!last && (!!last.fg || !!last.bg || !!last.fg_truecolor || !!last.bg_truecolor || (last.decorations ?? []).length > 0);
      this.#done.push(
        entries
          .filter((e) => e.content !== "")
          .map((e) => {
            const d = new Set(e.decorations ?? []);
            const reverse = d.has("reverse");
            const fg = rgb(e.fg_truecolor || e.fg);
            const bg = rgb(e.bg_truecolor || e.bg);
            return {
              text: d.has("hidden") ? e.content.replace(/[^\t]/g, " ") : e.content.replace(LEFTOVER, ""),
              color: reverse ? (bg ?? "var(--terminal-background)") : fg,
              background: reverse ? (fg ?? "currentColor") : bg,
              bold: d.has("bold") || undefined,
              dim: d.has("dim") || undefined,
              italic: d.has("italic") || undefined,
              underline: d.has("underline") || undefined,
              strike: d.has("strikethrough") || undefined,
            };
          }),
      );
    }
    return this.#done[index] ?? [];
  }
}

// The text without its colour codes (copy, counts).
export function plainText(text: string): string {
  const lines = new AnsiLines(text);
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++)
    out.push(
      lines
        .tokens(i)
        .map((t) => t.text)
        .join(""),
    );
  return out.join("\n");
}
