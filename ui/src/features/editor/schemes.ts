// The editor's colour schemes as CodeMirror extensions: ours and seven more built from their
// published palettes by one scheme builder, and eight from the editor-theme packages.
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

import type { EditorSchemeId } from "../../kit/theme";

export interface Palette {
  background: string;
  foreground: string;
  caret: string;
  selection: string;
  activeLine: string;
  gutterBackground: string;
  gutterForeground: string;
  comment: string;
  keyword: string;
  string: string;
  number: string;
  constant?: string;
  function: string;
  variable: string;
  property: string;
  type: string;
  operator: string;
  tag: string;
  angle?: string;
  attribute: string;
  attributeValue?: string;
  heading: string;
  link: string;
  invalid: string;
  boldKeywords?: boolean;
}

export function buildScheme(p: Palette): Extension {
  const view = EditorView.theme(
    {
      "&": { color: p.foreground, backgroundColor: p.background },
      ".cm-content": { caretColor: p.caret },
      ".cm-cursor, .cm-dropCursor": { borderLeftColor: p.caret },
      "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
        backgroundColor: p.selection,
      },
      ".cm-activeLine": { backgroundColor: p.activeLine },
      ".cm-activeLineGutter": { backgroundColor: p.activeLine, color: p.foreground },
      ".cm-gutters": { backgroundColor: p.gutterBackground, color: p.gutterForeground },
    },
    { dark: true },
  );
  const style = HighlightStyle.define([
    { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: p.comment, fontStyle: "italic" },
    {
      tag: [t.keyword, t.modifier, t.controlKeyword, t.operatorKeyword, t.moduleKeyword, t.self],
      color: p.keyword,
      ...(p.boldKeywords ? { fontWeight: "bold" } : {}),
    },
    { tag: [t.string, t.special(t.string), t.regexp, t.character], color: p.string },
    { tag: t.number, color: p.number },
    { tag: [t.bool, t.null, t.atom, t.constant(t.name)], color: p.constant ?? p.number },
    { tag: [t.function(t.variableName), t.function(t.propertyName), t.labelName, t.macroName], color: p.function },
    { tag: [t.variableName, t.definition(t.variableName), t.local(t.variableName)], color: p.variable },
    { tag: t.propertyName, color: p.property },
    { tag: [t.typeName, t.className, t.namespace, t.changed, t.annotation], color: p.type },
    { tag: [t.operator, t.punctuation, t.separator, t.bracket, t.derefOperator], color: p.operator },
    { tag: t.tagName, color: p.tag },
    { tag: t.angleBracket, color: p.angle ?? p.tag },
    { tag: t.attributeName, color: p.attribute },
    { tag: t.attributeValue, color: p.attributeValue ?? p.attribute },
    { tag: t.heading, color: p.heading, fontWeight: "bold" },
    { tag: [t.link, t.url], color: p.link, textDecoration: "underline" },
    { tag: t.emphasis, fontStyle: "italic" },
    { tag: t.strong, fontWeight: "bold" },
    { tag: t.invalid, color: p.invalid },
    { tag: [t.meta, t.processingInstruction], color: p.comment },
  ]);
  return [view, syntaxHighlighting(style)];
}

export const BUILT_PALETTES: Record<string, Palette> = {
  torvanel: {
    background: "#14121c",
    foreground: "#eceaf4",
    caret: "#8D5EF2",
    selection: "rgba(141, 94, 242, 0.28)",
    activeLine: "rgba(141, 94, 242, 0.12)",
    gutterBackground: "#211d30",
    gutterForeground: "#6b6a8f",
    comment: "#6b6a8f",
    keyword: "#c4b5fd",
    string: "#f472b6",
    number: "#60a5fa",
    function: "#67e8f9",
    variable: "#eceaf4",
    property: "#93c5fd",
    type: "#fcd34d",
    operator: "#c4b5fd",
    tag: "#c4b5fd",
    attribute: "#67e8f9",
    heading: "#8D5EF2",
    link: "#60a5fa",
    invalid: "#f87171",
  },
  kanagawa: {
    background: "#1F1F28",
    foreground: "#DCD7BA",
    caret: "#C8C093",
    selection: "#2D4F67",
    activeLine: "#2A2A37",
    gutterBackground: "#1F1F28",
    gutterForeground: "#54546D",
    comment: "#727169",
    keyword: "#957FB8",
    string: "#98BB6C",
    number: "#D27E99",
    constant: "#FFA066",
    function: "#7E9CD8",
    variable: "#DCD7BA",
    property: "#E6C384",
    type: "#7AA89F",
    operator: "#C0A36E",
    tag: "#E6C384",
    attribute: "#7FB4CA",
    heading: "#7E9CD8",
    link: "#7FB4CA",
    invalid: "#E82424",
    boldKeywords: true,
  },
  "kanagawa-dragon": {
    background: "#181616",
    foreground: "#C5C9C5",
    caret: "#C8C093",
    selection: "#2D4F67",
    activeLine: "#282727",
    gutterBackground: "#181616",
    gutterForeground: "#625E5A",
    comment: "#737C73",
    keyword: "#8992A7",
    string: "#8A9A7B",
    number: "#A292A3",
    constant: "#B6927B",
    function: "#8BA4B0",
    variable: "#C5C9C5",
    property: "#C4B28A",
    type: "#8EA4A2",
    operator: "#9E9B93",
    tag: "#C4B28A",
    attribute: "#8BA4B0",
    heading: "#8BA4B0",
    link: "#8EA4A2",
    invalid: "#C4746E",
    boldKeywords: true,
  },
  "catppuccin-mocha": {
    background: "#1E1E2E",
    foreground: "#CDD6F4",
    caret: "#F5E0DC",
    selection: "#45475A",
    activeLine: "#31324466",
    gutterBackground: "#1E1E2E",
    gutterForeground: "#7F849C",
    comment: "#6C7086",
    keyword: "#CBA6F7",
    string: "#A6E3A1",
    number: "#FAB387",
    function: "#89B4FA",
    variable: "#CDD6F4",
    property: "#89DCEB",
    type: "#F9E2AF",
    operator: "#89DCEB",
    tag: "#CBA6F7",
    attribute: "#F9E2AF",
    heading: "#F38BA8",
    link: "#89B4FA",
    invalid: "#F38BA8",
  },
  "rose-pine": {
    background: "#191724",
    foreground: "#E0DEF4",
    caret: "#E0DEF4",
    selection: "#403D52",
    activeLine: "#21202E",
    gutterBackground: "#191724",
    gutterForeground: "#6E6A86",
    comment: "#6E6A86",
    keyword: "#31748F",
    string: "#F6C177",
    number: "#EBBCBA",
    function: "#EBBCBA",
    variable: "#E0DEF4",
    property: "#9CCFD8",
    type: "#9CCFD8",
    operator: "#908CAA",
    tag: "#9CCFD8",
    attribute: "#C4A7E7",
    heading: "#C4A7E7",
    link: "#EBBCBA",
    invalid: "#EB6F92",
  },
  everforest: {
    background: "#2D353B",
    foreground: "#D3C6AA",
    caret: "#D3C6AA",
    selection: "#543A48",
    activeLine: "#343F44",
    gutterBackground: "#2D353B",
    gutterForeground: "#859289",
    comment: "#859289",
    keyword: "#E67E80",
    string: "#A7C080",
    number: "#D699B6",
    function: "#A7C080",
    variable: "#D3C6AA",
    property: "#7FBBB3",
    type: "#DBBC7F",
    operator: "#E69875",
    tag: "#E67E80",
    attribute: "#DBBC7F",
    heading: "#E69875",
    link: "#7FBBB3",
    invalid: "#E67E80",
  },
  dracula: {
    background: "#282A36",
    foreground: "#F8F8F2",
    caret: "#F8F8F0",
    selection: "#44475A",
    activeLine: "#44475A66",
    gutterBackground: "#282A36",
    gutterForeground: "#6272A4",
    comment: "#6272A4",
    keyword: "#FF79C6",
    string: "#F1FA8C",
    number: "#BD93F9",
    function: "#50FA7B",
    variable: "#F8F8F2",
    property: "#66D9EF",
    type: "#8BE9FD",
    operator: "#FF79C6",
    tag: "#FF79C6",
    attribute: "#50FA7B",
    heading: "#BD93F9",
    link: "#8BE9FD",
    invalid: "#FF5555",
  },
  "solarized-dark": {
    background: "#002B36",
    foreground: "#839496",
    caret: "#93A1A1",
    selection: "#073642",
    activeLine: "#07364299",
    gutterBackground: "#002B36",
    gutterForeground: "#586E75",
    comment: "#586E75",
    keyword: "#859900",
    string: "#2AA198",
    number: "#D33682",
    function: "#268BD2",
    variable: "#839496",
    property: "#268BD2",
    type: "#B58900",
    operator: "#93A1A1",
    tag: "#268BD2",
    attribute: "#B58900",
    heading: "#CB4B16",
    link: "#6C71C4",
    invalid: "#DC322F",
  },
};

const PACKAGED: Record<string, () => Promise<Extension>> = {
  "tokyo-night": () => import("@uiw/codemirror-theme-tokyo-night").then((m) => m.tokyoNight),
  nord: () => import("@uiw/codemirror-theme-nord").then((m) => m.nord),
  "gruvbox-dark": () => import("@uiw/codemirror-theme-gruvbox-dark").then((m) => m.gruvboxDark),
  atomone: () => import("@uiw/codemirror-theme-atomone").then((m) => m.atomone),
  aura: () => import("@uiw/codemirror-theme-aura").then((m) => m.aura),
  copilot: () => import("@uiw/codemirror-theme-copilot").then((m) => m.copilot),
  "github-dark": () => import("@uiw/codemirror-theme-github").then((m) => m.githubDark),
  "xcode-dark": () => import("@uiw/codemirror-theme-xcode").then((m) => m.xcodeDark),
};

// Whether a scheme is built here (the rest load their package on first use).
export const schemeSource = (id: EditorSchemeId): "built" | "package" => (id in BUILT_PALETTES ? "built" : "package");

const cache = new Map<string, Promise<Extension>>();
const ready = new Map<string, Extension>();

// The scheme when it has loaded before, else null.
export const loadedScheme = (id: EditorSchemeId): Extension | null => ready.get(id) ?? null;
export function loadScheme(id: EditorSchemeId): Promise<Extension> {
  let hit = cache.get(id);
  if (!hit) {
    const palette = BUILT_PALETTES[id];
    const load = PACKAGED[id];
    hit = palette ? Promise.resolve(buildScheme(palette)) : load ? load() : Promise.resolve(buildScheme(BUILT_PALETTES.torvanel!));
    cache.set(id, hit);
    hit.then(
      (ext) => ready.set(id, ext),
      () => cache.delete(id),
    );
  }
  return hit;
}
