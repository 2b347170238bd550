// What a chat command is, what running one answers, and the order of the categories.

export type CommandCategory = "Session" | "Model" | "Project" | "Context" | "Navigation" | "Skills" | "Custom" | "Help";
export type CommandSource = "builtin" | "skill" | "project";

export type SlashResult =
  { kind: "none" } | { kind: "handled"; toast?: string } | { kind: "insert"; text: string } | { kind: "send-prompt"; prompt: string; commandName: string };

export interface RunContext {
  workspaceRoot: string | null;
}

export interface SlashCommand {
  id: string;
  name: string;
  title: string;
  description: string;
  category: CommandCategory;
  icon: string;
  source: CommandSource;
  argumentHint?: string;
  requiresArgs?: boolean;
  aliases?: string[];
  keywords?: string[];
  // The file a project command came from, shown in the list.
  file?: string;
  // Set on a project command that takes the name of a built-in.
  overrides?: SlashCommand;
  available?(ctx: RunContext): boolean;
  run(args: string, ctx: RunContext): SlashResult | Promise<SlashResult>;
}

const ORDER: Record<string, number> = { Session: 0, Model: 1, Project: 2, Context: 3, Navigation: 4, Skills: 5, Custom: 6, Help: 7 };
export const categoryOrder = (category: string) => ORDER[category] ?? 99;

export const handled = (toast?: string): SlashResult => (toast === undefined ? { kind: "handled" } : { kind: "handled", toast });
export const NOT_A_COMMAND: SlashResult = { kind: "none" };
