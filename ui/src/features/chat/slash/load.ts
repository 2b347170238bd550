// The registry of a workspace root as the composer uses it: built once per root for 15 s,
// project command files read again after 30 s, skills from the back end's discovery.
import { isDesktopHost } from "../../../platform/host";
import { now } from "../../../platform/clock";
import { native } from "../../../platform/native/native";
import { textOf } from "../../../platform/native/replies/files";
import { builtinCommands } from "./builtins";
import { liveHost } from "./liveHost";
import { askInComposer, overrideGate } from "./overrides";
import { loadProjectCommandFiles, type CommandFs, type ProjectCommandFile } from "./projectCommands";
import { CommandRegistry, type Skill } from "./registry";

export const REGISTRY_TTL_MS = 15_000;
export const PROJECT_TTL_MS = 30_000;
export const COMMANDS_CHANGED_EVENT = "torvanel:commands-changed";
const GLOBAL = "__global__";

let lastSkills: Skill[] = [];
const host = liveHost(() => lastSkills);
const builtins = builtinCommands(host);
const gate = overrideGate(askInComposer);
const registries = new Map<string, { at: number; registry: Promise<CommandRegistry>; skills: Skill[] }>();
const projects = new Map<string, { at: number; files: Promise<ProjectCommandFile[]> }>();

const fs: CommandFs = {
  list: async (dir) => {
    const entries = await native.readDir(dir, { showHidden: true });
    return entries.filter((e) => e.kind !== "dir").map((e) => e.name);
  },
  read: async (path) => {
    const t = textOf(await native.readFile(path));
    if (t === null) throw new Error("not text");
    return t;
  },
};

async function skillsOf(root: string | null): Promise<Skill[]> {
  if (!isDesktopHost()) return [];
  try {
    return await native.skillsDiscover(root ?? undefined);
  } catch {
    return [];
  }
}

function projectFiles(root: string): Promise<ProjectCommandFile[]> {
  const held = projects.get(root);
  if (held && now() - held.at < PROJECT_TTL_MS) return held.files;
  const files = isDesktopHost() ? loadProjectCommandFiles(root, fs).catch(() => []) : Promise.resolve([]);
  projects.set(root, { at: now(), files });
  return files;
}

export function commandRegistry(root: string | null): Promise<CommandRegistry> {
  const key = root ?? GLOBAL;
  const held = registries.get(key);
  if (held && now() - held.at < REGISTRY_TTL_MS) {
    lastSkills = held.skills;
    return held.registry;
  }
  const entry = { at: now(), skills: [] as Skill[], registry: Promise.resolve(new CommandRegistry(builtins, [], [])) };
  entry.registry = Promise.all([skillsOf(root), root ? projectFiles(root) : Promise.resolve([])]).then(([skills, files]) => {
    entry.skills = skills;
    lastSkills = skills;
    return new CommandRegistry(builtins, skills, files, gate);
  });
  registries.set(key, entry);
  return entry.registry;
}

// The skills last discovered for a root, for `#` and `@`.
export async function workspaceSkills(root: string | null): Promise<Skill[]> {
  await commandRegistry(root);
  return registries.get(root ?? GLOBAL)?.skills ?? [];
}

export function forgetCommands(): void {
  registries.clear();
  projects.clear();
}
