// The built-in themes. Each has a dark variant only; the product's own three use the editor
// scheme "torvanel", the others the editor scheme of the same palette.
import type { EditorSchemeId, Theme, ThemeTerminal, ThemeVariant } from "./model";

type Palette = ThemeVariant["colors"];

function builtin(
  head: Pick<Theme, "id" | "name" | "author" | "description">,
  colors: Palette,
  terminal: ThemeTerminal,
  scheme: EditorSchemeId = "torvanel",
): Theme {
  return { ...head, editorTheme: { dark: scheme }, variants: { dark: { colors, terminal } } };
}

// A palette from a published one: its ground, its raised surface, its ink, its dim ink and its
// accent; the sidebar sits on the darkest ground.
interface Published {
  ground: string;
  deep: string;
  raised: string;
  ink: string;
  dim: string;
  accent: string;
  danger: string;
  line: string;
}
function fromPublished(p: Published): Palette {
  return {
    background: p.ground,
    foreground: p.ink,
    card: p.raised,
    cardForeground: p.ink,
    popover: p.raised,
    popoverForeground: p.ink,
    primary: p.accent,
    primaryForeground: p.deep,
    secondary: p.raised,
    secondaryForeground: p.ink,
    muted: p.deep,
    mutedForeground: p.dim,
    accent: p.raised,
    accentForeground: p.ink,
    destructive: p.danger,
    border: p.line,
    input: p.line,
    ring: p.accent,
    sidebar: p.deep,
    sidebarForeground: p.ink,
    sidebarPrimary: p.accent,
    sidebarPrimaryForeground: p.deep,
    sidebarAccent: p.line,
    sidebarAccentForeground: p.ink,
    sidebarBorder: p.line,
    sidebarRing: p.accent,
    radius: "12px",
  };
}

const torvanel = builtin(
  {
    id: "torvanel",
    name: "Torvanel",
    description: "Minimalist obsidian-black chrome and deep charcoal canvas infused with a subtle drop of signature purple.",
  },
  {
    background: "#060613",
    foreground: "#f6f4ff",
    card: "#14121f",
    cardForeground: "#f6f4ff",
    popover: "#14121f",
    popoverForeground: "#f6f4ff",
    primary: "#d8b4fe",
    primaryForeground: "#ffffff",
    secondary: "#14121f",
    secondaryForeground: "#f6f4ff",
    muted: "#0a0916",
    mutedForeground: "#c4bedd",
    accent: "#14121f",
    accentForeground: "#f6f4ff",
    destructive: "#f87171",
    border: "rgba(216, 205, 255, 0.10)",
    input: "rgba(216, 205, 255, 0.10)",
    ring: "#a855f7",
    sidebar: "#08070f",
    sidebarForeground: "#f6f4ff",
    sidebarPrimary: "#b79ee6",
    sidebarPrimaryForeground: "#ffffff",
    sidebarAccent: "rgba(216, 205, 255, 0.06)",
    sidebarAccentForeground: "#ffffff",
    sidebarBorder: "rgba(216, 205, 255, 0.10)",
    sidebarRing: "#b79ee6",
    radius: "12px",
  },
  {
    background: "#060613",
    cursor: "#b79ee6",
    cursorAccent: "#060613",
    selection: "rgba(183, 158, 230, 0.25)",
    ansi: [
      "#08070f",
      "#f87171",
      "#34d399",
      "#fbbf24",
      "#38bdf8",
      "#b79ee6",
      "#22d3ee",
      "#f6f4ff",
      "#8e88ab",
      "#fca5a5",
      "#6ee7b7",
      "#fde68a",
      "#7dd3fc",
      "#c9a8ff",
      "#67e8f9",
      "#ffffff",
    ],
  },
);

const torvanelMid = builtin(
  { id: "torvanel-mid", name: "Torvanel Slate", author: "Torvanel", description: "A charcoal slate palette with purple accents." },
  {
    background: "#0d0e14",
    foreground: "#f4f4f5",
    card: "#151722",
    cardForeground: "#f4f4f5",
    popover: "#1b1e2d",
    popoverForeground: "#f4f4f5",
    primary: "#d8b4fe",
    primaryForeground: "#ffffff",
    secondary: "#1b1e2d",
    secondaryForeground: "#f4f4f5",
    muted: "#111219",
    mutedForeground: "#94a3b8",
    accent: "#222534",
    accentForeground: "#f4f4f5",
    destructive: "#ef4444",
    border: "rgba(255, 255, 255, 0.10)",
    input: "rgba(255, 255, 255, 0.08)",
    ring: "#a855f7",
    sidebar: "#07070a",
    sidebarForeground: "#f4f4f5",
    sidebarPrimary: "#b79ee6",
    sidebarPrimaryForeground: "#ffffff",
    sidebarAccent: "rgba(255, 255, 255, 0.06)",
    sidebarAccentForeground: "#ffffff",
    sidebarBorder: "rgba(255, 255, 255, 0.08)",
    sidebarRing: "#b79ee6",
    radius: "12px",
  },
  {
    background: "#0d0e14",
    cursor: "#b79ee6",
    cursorAccent: "#0d0e14",
    selection: "rgba(183, 158, 230, 0.3)",
    ansi: [
      "#090a0f",
      "#ef4444",
      "#34d399",
      "#fbbf24",
      "#60a5fa",
      "#b79ee6",
      "#22d3ee",
      "#f4f4f5",
      "#64748b",
      "#f87171",
      "#4ade80",
      "#facc15",
      "#93c5fd",
      "#c9a8ff",
      "#67e8f9",
      "#ffffff",
    ],
  },
);

const ink = "oklch(0.96 0.01 300)";
const raised = "oklch(0.252 0.030 300)";
const violet = "oklch(0.68 0.23 296)";
const torvanelDark = builtin(
  {
    id: "torvanel-dark",
    name: "Torvanel Dark",
    author: "Torvanel",
    description: "Deep obsidian pitch-black void with signature purple accents and crisp contrast.",
  },
  {
    background: "oklch(0.130 0.022 300)",
    foreground: ink,
    card: raised,
    cardForeground: ink,
    popover: raised,
    popoverForeground: ink,
    primary: violet,
    primaryForeground: "#ffffff",
    secondary: raised,
    secondaryForeground: ink,
    muted: "oklch(0.175 0.025 300)",
    mutedForeground: "oklch(0.74 0.025 300)",
    accent: raised,
    accentForeground: ink,
    destructive: "#f87171",
    border: "oklch(0.97 0.014 300 / 0.10)",
    input: "oklch(0.97 0.014 300 / 0.10)",
    ring: violet,
    sidebar: "#07070a",
    sidebarForeground: ink,
    sidebarPrimary: violet,
    sidebarPrimaryForeground: "#ffffff",
    sidebarAccent: "oklch(0.97 0.014 300 / 0.06)",
    sidebarAccentForeground: "#ffffff",
    sidebarBorder: "oklch(0.97 0.014 300 / 0.10)",
    sidebarRing: violet,
    radius: "12px",
  },
  {
    cursor: violet,
    cursorAccent: "oklch(0.130 0.022 300)",
    selection: "oklch(0.68 0.23 296 / 0.30)",
    ansi: [
      "oklch(0.102 0.018 300)",
      "#f87171",
      "#34d399",
      "#fbbf24",
      "#38bdf8",
      "oklch(0.76 0.20 296)",
      "#22d3ee",
      ink,
      "oklch(0.56 0.02 300)",
      "#fca5a5",
      "#6ee7b7",
      "#fde68a",
      "#7dd3fc",
      "#c084fc",
      "#67e8f9",
      "#ffffff",
    ],
  },
);

const tokyoNight = builtin(
  { id: "tokyo-night", name: "Tokyo Night", description: "Classic neon dusk with icy blues and purples." },
  fromPublished({
    ground: "#1a1b26",
    deep: "#16161e",
    raised: "#24283b",
    ink: "#c0caf5",
    dim: "#a9b1d6",
    accent: "#7aa2f7",
    danger: "#f7768e",
    line: "rgba(122, 162, 247, 0.14)",
  }),
  {
    background: "#1a1b26",
    foreground: "#c0caf5",
    cursor: "#c0caf5",
    cursorAccent: "#1a1b26",
    selection: "rgba(122, 162, 247, 0.3)",
    ansi: [
      "#15161e",
      "#f7768e",
      "#9ece6a",
      "#e0af68",
      "#7aa2f7",
      "#bb9af7",
      "#7dcfff",
      "#a9b1d6",
      "#414868",
      "#f7768e",
      "#9ece6a",
      "#e0af68",
      "#7aa2f7",
      "#bb9af7",
      "#7dcfff",
      "#c0caf5",
    ],
  },
  "tokyo-night",
);

const kanagawa = builtin(
  { id: "kanagawa", name: "Kanagawa Wave", description: "Warm, muted sumi ink and autumn leaves." },
  fromPublished({
    ground: "#1f1f28",
    deep: "#16161d",
    raised: "#2a2a37",
    ink: "#dcd7ba",
    dim: "#c8c093",
    accent: "#957fb8",
    danger: "#e46876",
    line: "rgba(220, 215, 186, 0.10)",
  }),
  {
    background: "#1f1f28",
    foreground: "#dcd7ba",
    cursor: "#c8c093",
    cursorAccent: "#1f1f28",
    selection: "rgba(45, 79, 103, 0.8)",
    ansi: [
      "#090618",
      "#c34043",
      "#76946a",
      "#c0a36e",
      "#7e9cd8",
      "#957fb8",
      "#6a9589",
      "#c8c093",
      "#727169",
      "#e82424",
      "#98bb6c",
      "#e6c384",
      "#7fb4ca",
      "#938aa9",
      "#7aa89f",
      "#dcd7ba",
    ],
  },
  "kanagawa",
);

const catppuccinMocha = builtin(
  { id: "catppuccin-mocha", name: "Catppuccin Mocha", description: "Soothing pastel contrast on dark velvety base." },
  fromPublished({
    ground: "#1e1e2e",
    deep: "#181825",
    raised: "#313244",
    ink: "#cdd6f4",
    dim: "#a6adc8",
    accent: "#cba6f7",
    danger: "#f38ba8",
    line: "rgba(205, 214, 244, 0.10)",
  }),
  {
    background: "#1e1e2e",
    foreground: "#cdd6f4",
    cursor: "#f5e0dc",
    cursorAccent: "#1e1e2e",
    selection: "rgba(88, 91, 112, 0.6)",
    ansi: [
      "#45475a",
      "#f38ba8",
      "#a6e3a1",
      "#f9e2af",
      "#89b4fa",
      "#f5c2e7",
      "#94e2d5",
      "#bac2de",
      "#585b70",
      "#f38ba8",
      "#a6e3a1",
      "#f9e2af",
      "#89b4fa",
      "#f5c2e7",
      "#94e2d5",
      "#a6adc8",
    ],
  },
  "catppuccin-mocha",
);

export const BUILTIN_THEMES: readonly Theme[] = [torvanel, torvanelMid, torvanelDark, tokyoNight, kanagawa, catppuccinMocha];
export const DEFAULT_THEME_ID = "torvanel";
export const DEFAULT_THEME: Theme = torvanel;
