// The command registry of a workspace: built-ins, then skills, then project commands; parsing
// a command line and running it with failures turned into replies.
import { projectCommand, type ProjectCommandFile } from "./projectCommands";
import { categoryOrder, handled, NOT_A_COMMAND, type RunContext, type SlashCommand, type SlashResult } from "./types";

export interface Skill {
  id: string;
  name: string;
  description?: string;
  content?: string | null;
}

// Whether a project command that redefines a built-in runs; answered once per root.
export type OverrideDecision = "project" | "builtin";
export interface OverrideGate {
  decide(root: string | null, name: string): Promise<OverrideDecision>;
}

export function skillCommand(skill: Skill): SlashCommand {
  const name = skill.id.toLowerCase();
  return {
    id: `skill:${skill.id}`,
    name,
    title: skill.name,
    description: skill.description || `Apply the ${name} skill.`,
    category: "Skills",
    icon: "sparkle",
    source: "skill",
    argumentHint: "[request]",
    requiresArgs: true,
    run(args) {
      const content = skill.content ?? "";
      if (!content && !args) return handled(`Skill “${skill.name}” has no body to apply.`);
      const block = `<skill name="${skill.id}">\n${content}\n</skill>`;
      return { kind: "send-prompt", prompt: args ? `${block}\n\n${args}` : block, commandName: name };
    },
  };
}

// A project command standing over a built-in asks the gate before its first run in a root.
function gated(project: SlashCommand, builtin: SlashCommand, gate: OverrideGate | undefined): SlashCommand {
  return {
    ...project,
    overrides: builtin,
    async run(args, ctx) {
      const choice = gate ? await gate.decide(ctx.workspaceRoot, project.name) : "project";
      return choice === "project" ? project.run(args, ctx) : builtin.run(args, ctx);
    },
  };
}

export class CommandRegistry {
  readonly commands: SlashCommand[];
  private readonly byName = new Map<string, SlashCommand>();

  constructor(builtins: readonly SlashCommand[], skills: readonly Skill[], projects: readonly ProjectCommandFile[], gate?: OverrideGate) {
    const add = (c: SlashCommand) => {
      if (!this.byName.has(c.name)) this.byName.set(c.name, c);
    };
    builtins.forEach(add);
    skills.map(skillCommand).forEach(add);
    for (const def of projects) {
      const command = projectCommand(def);
      const earlier = this.byName.get(command.name);
      this.byName.set(command.name, earlier?.source === "builtin" ? gated(command, earlier, gate) : command);
    }
    this.commands = [...this.byName.values()].sort(
      (a, b) => categoryOrder(a.category) - categoryOrder(b.category) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
    );
    for (const c of this.commands) for (const alias of c.aliases ?? []) if (!this.byName.has(alias)) this.byName.set(alias, c);
  }

  get(name: string): SlashCommand | undefined {
    return this.byName.get(name.toLowerCase());
  }

  // `/name args` for a known name; null for anything else.
  parse(text: string): { command: SlashCommand; name: string; args: string } | null {
    const m = /^\/([A-Za-z0-9][A-Za-z0-9_-]*)(?:\s+([\s\S]*))?$/.exec(text.trim());
    if (!m) return null;
    const command = this.get(m[1]);
    return command ? { command, name: command.name, args: (m[2] ?? "").trim() } : null;
  }

  async run(text: string, ctx: RunContext): Promise<SlashResult> {
    const parsed = this.parse(text);
    if (!parsed) return NOT_A_COMMAND;
    try {
      return await parsed.command.run(parsed.args, ctx);
    } catch (error) {
      console.error(`[slash] /${parsed.name} failed`, error);
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
      return handled(message ? `/${parsed.name} failed: ${message}` : `/${parsed.name} failed.`);
    }
  }
}
