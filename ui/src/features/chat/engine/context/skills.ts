// The skills a turn may load: asked of the back end first, else found by the page's own scan
// of the workspace's and the user's skill folders. Also the expansion of "@skill" and
// "#skill" mentions in a prompt into skill blocks.
import { useFrameEnvStore } from "../../../../platform/frameEnv";
import { native } from "../../../../platform/native/native";
import { textOf } from "../../../../platform/native/replies/files";

export interface Skill {
  id: string;
  name: string;
  description: string;
  path: string;
  content: string;
  disableModelInvocation: boolean;
  allowedTools: string[];
  scope?: "workspace" | "global";
  source?: string;
}

export interface SkillFiles {
  discover(root: string | undefined): Promise<unknown>;
  listDirs(folder: string): Promise<string[]>;
  readText(path: string): Promise<string | null>;
  home(): string | null;
}

const WORKSPACE_FOLDERS = [".agents/skills", "skills", ".torvanel/skills"];
const HOME_FOLDERS = [".agents/skills", ".claude/skills", ".cursor/skills", ".config/torvanel/skills"];
const CACHE_MS = 30_000;

const unquote = (v: string) => {
  const t = v.trim();
  return t.length >= 2 && ((t[0] === '"' && t.endsWith('"')) || (t[0] === "'" && t.endsWith("'"))) ? t.slice(1, -1) : t;
};

export interface FrontMatter {
  name?: string;
  description?: string;
  disableModelInvocation: boolean;
  allowedTools: string[];
}

export function parseSkillFrontMatter(text: string): FrontMatter | null {
  const lines = text.replace(/^\uFEFF/, "").split(/\r?\n/);
  if (lines[0]?.trim() !== "---") return null;
  const end = lines.indexOf("---", 1);
  const close = end > 0 ? end : lines.findIndex((l, i) => i > 0 && l.trim() === "---");
  if (close < 0) return null;
  const values = new Map<string, string>();
  const lists = new Map<string, string[]>();
  let listKey: string | null = null;
  for (const line of lines.slice(1, close)) {
    const item = /^\s*-\s+(.*)$/.exec(line);
    if (item && listKey) {
      lists.get(listKey)!.push(unquote(item[1]));
      continue;
    }
    const pair = /^([A-Za-z_-]+)\s*:\s*(.*)$/.exec(line);
    if (!pair) continue;
    listKey = pair[1].toLowerCase();
    values.set(listKey, unquote(pair[2]));
    lists.set(listKey, []);
  }
  const get = (...keys: string[]) => keys.map((k) => values.get(k)).find((v) => v !== undefined);
  const flag = (get("disable-model-invocation", "disable_model_invocation") ?? "").toLowerCase();
  const toolsKey = ["allowed-tools", "allowed_tools"].find((k) => values.has(k));
  const inline = toolsKey ? values.get(toolsKey)! : "";
  const tools = inline
    ? inline
        .split(",")
        .map((t) => unquote(t))
        .filter(Boolean)
    : toolsKey
      ? lists.get(toolsKey)!
      : [];
  return {
    name: get("name") || undefined,
    description: get("description"),
    disableModelInvocation: ["true", "yes", "1"].includes(flag),
    allowedTools: tools,
  };
}

async function scanFolder(files: SkillFiles, folder: string, source: string, scope: "workspace" | "global", out: Map<string, Skill>) {
  let dirs: string[] = [];
  try {
    dirs = await files.listDirs(folder);
  } catch {
    return;
  }
  for (const id of dirs) {
    if (out.has(id)) continue;
    const path = `${folder}/${id}/SKILL.md`;
    const text = await files.readText(path).catch(() => null);
    if (text === null) continue;
    const front = parseSkillFrontMatter(text);
    out.set(id, {
      id,
      name: front?.name ?? id,
      description: front?.description ?? "",
      path,
      content: text,
      disableModelInvocation: front?.disableModelInvocation ?? false,
      allowedTools: front?.allowedTools ?? [],
      scope,
      source,
    });
  }
}

export async function scanSkills(files: SkillFiles, root: string | undefined): Promise<Skill[]> {
  const found = new Map<string, Skill>();
  if (root) for (const f of WORKSPACE_FOLDERS) await scanFolder(files, `${root}/${f}`, f, "workspace", found);
  const home = files.home();
  if (home) for (const f of HOME_FOLDERS) await scanFolder(files, `${home}/${f}`, f, "global", found);
  return [...found.values()];
}

export const nativeSkillFiles: SkillFiles = {
  discover: (root) => native.skillsDiscover(root),
  async listDirs(folder) {
    const entries = await native.readDir(folder, { showHidden: true });
    return entries.filter((e) => e.kind === "dir").map((e) => e.name);
  },
  async readText(path) {
    return textOf(await native.readFile(path));
  },
  home: () => useFrameEnvStore.getState().home,
};

const cache = new Map<string, { at: number; skills: Skill[] }>();

export function clearSkillCache(): void {
  cache.clear();
}

export async function discoverProjectSkills(root: string | undefined, files: SkillFiles = nativeSkillFiles, at = Date.now()): Promise<Skill[]> {
  const key = root || "__global__";
  const hit = cache.get(key);
  if (hit && at - hit.at < CACHE_MS) return hit.skills;
  let skills: Skill[];
  try {
    const answer = await files.discover(root);
    skills = Array.isArray(answer) && answer.length ? (answer as Skill[]) : await scanSkills(files, root);
  } catch {
    skills = await scanSkills(files, root);
  }
  cache.set(key, { at, skills });
  return skills;
}

// What a skill tells the model: its SKILL.md after the front matter (the front matter only
// names and describes it).
export function skillBody(content: string): string {
  const text = content.replace(/^\uFEFF/, "");
  const lines = text.split(/\r?\n/);
  if (lines[0]?.trim() !== "---") return text.trim();
  const close = lines.findIndex((l, i) => i > 0 && l.trim() === "---");
  return close < 0
    ? text.trim()
    : lines
        .slice(close + 1)
        .join("\n")
        .trim();
}

// "@id" and "#id" at the start or after white space name a skill; each named skill becomes
// one block, and the mentions leave the text.
export function expandSkillMentions(text: string, skills: readonly Skill[]): { body: string; blocks: string[] } {
  const byId = new Map(skills.map((s) => [s.id.toLowerCase(), s]));
  const used: Skill[] = [];
  const stripped = text.replace(/(^|\s)[@#]([A-Za-z0-9][A-Za-z0-9_-]*)/g, (whole, lead: string, id: string) => {
    const skill = byId.get(id.toLowerCase());
    if (!skill) return whole;
    if (!used.includes(skill)) used.push(skill);
    return lead;
  });
  const body = stripped
    .replace(/[ \t]+/g, " ")
    .replace(/ +\n/g, "\n")
    .trim();
  const blocks = used.map((s) => `<skill name="${s.id}">\n${skillBody(s.content) || `Skill ${s.name}: ${s.description}`}\n</skill>`);
  return { body, blocks };
}
