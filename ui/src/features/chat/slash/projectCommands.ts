// Project commands: Markdown files in the workspace's command folders, one command per file.
import { fillTemplate } from "./template";
import { handled, type SlashCommand } from "./types";

export const COMMAND_FOLDERS = [".torvanel/commands", ".opencode/commands"] as const;
const NAME = /^[a-z0-9][a-z0-9_-]*$/;

export interface ProjectCommandFile {
  name: string;
  file: string;
  description?: string;
  argumentHint?: string;
  template: string;
}

const unquote = (v: string) => v.trim().replace(/^(["'])(.*)\1$/, "$2");

// One command file, or null when its name is not a command name or its body is empty.
export function parseCommandFile(fileName: string, text: string, file = fileName): ProjectCommandFile | null {
  if (!fileName.toLowerCase().endsWith(".md")) return null;
  const name = fileName.slice(0, -3).toLowerCase();
  if (!NAME.test(name)) return null;
  let body = text.replace(/^\uFEFF/, "");
  const meta: Record<string, string> = {};
  const front = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n|$)/.exec(body);
  if (front) {
    body = body.slice(front[0].length);
    for (const line of front[1].split(/\r?\n/)) {
      const colon = line.indexOf(":");
      if (colon > 0) meta[line.slice(0, colon).trim().toLowerCase()] = unquote(line.slice(colon + 1));
    }
  }
  const template = body.trim();
  if (!template) return null;
  const argumentHint = meta["argument-hint"] ?? meta["argumenthint"];
  return { name, file, template, ...(meta.description ? { description: meta.description } : {}), ...(argumentHint ? { argumentHint } : {}) };
}

const titleOf = (name: string) =>
  name
    .split(/[-_]/)
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");

export function projectCommand(def: ProjectCommandFile): SlashCommand {
  return {
    id: `project:${def.name}`,
    name: def.name,
    title: titleOf(def.name),
    description: def.description ?? `Run the /${def.name} project command.`,
    category: "Custom",
    icon: "file",
    source: "project",
    file: def.file,
    ...(def.argumentHint ? { argumentHint: def.argumentHint, requiresArgs: true } : {}),
    run(args) {
      const prompt = fillTemplate(def.template, args);
      if (!prompt) return handled(`/${def.name} has an empty template.`);
      return { kind: "send-prompt", prompt, commandName: def.name };
    },
  };
}

export interface CommandFs {
  // File names in a folder (throws or answers [] when the folder is missing).
  list(dir: string): Promise<string[]>;
  read(path: string): Promise<string>;
}

// Every command file of a root; unreadable folders and files are skipped, the first file wins.
export async function loadProjectCommandFiles(root: string, fs: CommandFs): Promise<ProjectCommandFile[]> {
  const found = new Map<string, ProjectCommandFile>();
  const base = root.replace(/\/+$/, "");
  for (const folder of COMMAND_FOLDERS) {
    let names: string[];
    try {
      names = (await fs.list(`${base}/${folder}`)).sort();
    } catch {
      continue;
    }
    for (const fileName of names) {
      const rel = `${folder}/${fileName}`;
      try {
        const def = parseCommandFile(fileName, await fs.read(`${base}/${rel}`), rel);
        if (def && !found.has(def.name)) found.set(def.name, def);
      } catch {
        // an unreadable file is no command
      }
    }
  }
  return [...found.values()];
}
