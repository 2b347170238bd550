// The palette's input: a leading sigil picks the mode, the rest (trimmed) is the term.
export type InputMode = "commands" | "history" | "content" | "help";

const SIGILS: Readonly<Record<string, InputMode>> = { ">": "history", "#": "content", "?": "help" };

export function readInput(input: string): { mode: InputMode; term: string } {
  const mode = SIGILS[input.charAt(0)];
  return mode ? { mode, term: input.slice(1).trim() } : { mode: "commands", term: input.trim() };
}

export const PLACEHOLDERS: Readonly<Record<InputMode | "themes", string>> = {
  commands: "Type a command, > for history, # to find in files…",
  help: "Type a command, > for history, # to find in files…",
  history: "Search command history…",
  content: "Find text in files…",
  themes: "Search themes…",
};

export const HELP_ENTRIES = [
  { sigil: ">", title: "Search command history" },
  { sigil: "#", title: "Find text in files" },
] as const;

// History lines without blanks, first occurrence kept.
export function historyCommandsOf(entries: readonly string[]): string[] {
  return [...new Set(entries.filter(Boolean))];
}

export const HISTORY_DELAY_MS = 80;
export const HISTORY_LIMIT = 60;
export const THEME_PREVIEW_DELAY_MS = 140;
