// The first-run setup's steps, keys and summary, apart from its views.

export const SETUP_STEPS = [
  { id: "auth", label: "Account" },
  { id: "environment", label: "System" },
  { id: "workspace", label: "Workspace" },
  { id: "editor", label: "Editor" },
  { id: "ready", label: "Launch" },
] as const;
export type SetupStepId = (typeof SETUP_STEPS)[number]["id"];

export const SETUP_THEMES = [
  { id: "torvanel-mid", name: "Obsidian Signature", text: "Deep obsidian canvas with neon purple accents", swatches: ["#0d0c14", "#1a162b", "#a855f7"] },
  { id: "tokyo-night", name: "Tokyo Night", text: "Classic neon dusk with icy blues and purples", swatches: ["#1a1b26", "#24283b", "#7aa2f7"] },
  { id: "kanagawa", name: "Kanagawa Wave", text: "Warm, muted sumi ink and autumn leaves", swatches: ["#1f1f28", "#2a2a37", "#957fb8"] },
  { id: "catppuccin-mocha", name: "Catppuccin Mocha", text: "Soothing pastel contrast on dark velvety base", swatches: ["#1e1e2e", "#313244", "#cba6f7"] },
] as const;

// Only the current step and the ones before it can be chosen in the indicator.
export const canChooseStep = (target: number, current: number) => target >= 0 && target <= current;

export type SetupKeyAction = "skip" | "back" | "next" | "finish" | null;

// Window keys: Escape always skips (a running browser sign-in takes Escape first, to cancel
// it); Backspace and Enter step only outside text fields, so typing stays typing.
export function setupKeyAction(key: string, inTextField: boolean, step: number, flowRunning: boolean): SetupKeyAction {
  if (key === "Escape") return flowRunning ? null : "skip";
  if (inTextField) return null;
  if (key === "Backspace") return step > 0 ? "back" : null;
  if (key === "Enter") return step >= SETUP_STEPS.length - 1 ? "finish" : "next";
  return null;
}

export function isTextField(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select" || el.isContentEditable) return true;
  if (tag !== "input") return false;
  const type = ((el as HTMLInputElement).type || "text").toLowerCase();
  return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"].includes(type);
}

export interface SetupSummaryInput {
  signedIn: boolean;
  webgl: boolean;
  workspacePath: string;
  themeId: string | null;
  vimMode: boolean;
}

// The launch step's summary says only what is so: the account line follows the account store,
// and WebGL is named only when it was left on.
export function setupSummary(input: SetupSummaryInput): Array<[label: string, value: string]> {
  const theme = SETUP_THEMES.find((t) => t.id === input.themeId)?.name ?? "Obsidian Signature";
  return [
    ["Account", input.signedIn ? "Connected to Torvanel Studio" : "Not signed in"],
    ["Environment", ["Git Engine", "Pseudo-Terminal", ...(input.webgl ? ["WebGL Hardware Accelerated"] : [])].join(" · ")],
    ["Workspace Root", input.workspacePath.trim() || "~/Projects"],
    ["Editor Setup", `${theme} · ${input.vimMode ? "Vim Modal" : "Standard Keymaps"}`],
  ];
}
