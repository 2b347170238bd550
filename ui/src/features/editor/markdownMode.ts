// Markdown in the editor: fenced code coloured by every other syntax mode.
import { LanguageDescription, LanguageSupport, type Language } from "@codemirror/language";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import type { Extension } from "@codemirror/state";

import { markdownExtras } from "./markdownExtras";

interface FenceMode {
  name: string;
  extensions: readonly string[];
  load(): Promise<Extension>;
}

// Only modes that bring a whole language can colour a fence; the rest would need their own.
async function asSupport(load: () => Promise<Extension>, name: string): Promise<LanguageSupport> {
  const ext = await load();
  if (ext instanceof LanguageSupport) return ext;
  if (ext && typeof ext === "object" && "parser" in ext) return new LanguageSupport(ext as Language);
  throw new Error(`${name} is not usable inside markdown fences`);
}

export const markdownCodeLanguages = (modes: readonly FenceMode[]): LanguageDescription[] =>
  modes
    .filter((m) => m.name !== "Markdown" && m.name !== "Torvanel Theme")
    .map((m) =>
      LanguageDescription.of({
        name: m.name,
        alias: [m.name.toLowerCase(), ...m.extensions],
        extensions: [...m.extensions],
        load: () => asSupport(m.load, m.name),
      }),
    );

export const markdownMode = (modes: readonly FenceMode[]): Extension => [
  markdown({ base: markdownLanguage, codeLanguages: markdownCodeLanguages(modes) }),
  markdownExtras(),
];
