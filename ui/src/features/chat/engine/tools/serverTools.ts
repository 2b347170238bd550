// Tools whose work lies elsewhere: those the back end runs itself (under the chat's permission
// mode, its gate always on), and the project's skills.
import { native } from "../../../../platform/native/native";
import { textOf } from "../../../../platform/native/replies/files";
import { discoverProjectSkills, type Skill } from "../context/skills";
import { readablePath, type Context } from "./pathGuard";
import { fail, ok, text, type ToolResult } from "./results";

// Run by the back end when the call has no allowed roots beside its workspace.
export const BACKEND_RUN_TOOLS = new Set(["repo_index", "repo_map", "verify_project", "apply_patch", "rollback_turn", "read_spill"]);

export const REQUEST_DELEGATION_REFUSAL =
  "request_delegation is a server-side budget control and was not applied by the desktop bridge — your current subagent budget is unchanged. Continue within it, or ask the user to raise the limit.";

const DEFAULT_PERMISSION_MODE = "approve-safe";

// The page never turns the back end's permission gate off: where the gate would ask, there is
// no approval stream for this call, and the tool answers its refusal.
export async function runOnBackend(ctx: Context): Promise<ToolResult & { reminder?: string }> {
  const { call, effectiveRoot, baseCwd } = ctx;
  const args = call.tool === "verify_project" && !text(call.args.cwd) && baseCwd ? { ...call.args, cwd: baseCwd } : call.args;
  const answer = await native.harnessExecuteTool(
    call.sessionId || call.uiSessionId || undefined,
    undefined,
    call.tool,
    args as Parameters<typeof native.harnessExecuteTool>[3],
    effectiveRoot || undefined,
    effectiveRoot ? "workspace-write" : "read-only",
    call.permissionMode || DEFAULT_PERMISSION_MODE,
    true,
  );
  const out: ToolResult & { reminder?: string } = { success: answer.success, result: answer.result };
  if (answer.error) out.error = answer.error;
  if (answer.reminder) out.reminder = answer.reminder;
  return out;
}

const skillJson = (s: Skill) =>
  JSON.stringify({
    id: s.id,
    name: s.name,
    description: s.description,
    path: s.path,
    scope: s.scope ?? "workspace",
    allowedTools: s.allowedTools,
    content: s.content,
  });

const SKILL_FILES = [".agents/skills", "skills", ".torvanel/skills"];

async function readSkillFile(ctx: Context, path: string): Promise<string | null> {
  const checked = await readablePath(ctx, path);
  if (!checked.ok) return null;
  try {
    return textOf(await native.readFile(checked.path));
  } catch {
    return null;
  }
}

export async function loadSkill(ctx: Context): Promise<ToolResult> {
  const name = (text(ctx.call.args.name) || text(ctx.call.args.id)).trim().toLowerCase();
  if (!name) return fail('Missing required argument: "name"');
  const skills = await discoverProjectSkills(ctx.effectiveRoot ?? undefined);
  const found = skills.find((s) => s.id.toLowerCase() === name);
  if (found) {
    const content = found.content || (found.path ? ((await readSkillFile(ctx, found.path)) ?? "") : "");
    return ok(skillJson({ ...found, content }));
  }
  // A skill folder discovery missed: the usual places under each root, name by name.
  for (const root of ctx.roots) {
    for (const folder of SKILL_FILES) {
      const path = `${root.replace(/\/+$/, "")}/${folder}/${name}/SKILL.md`;
      const content = await readSkillFile(ctx, path);
      if (content !== null) return ok(JSON.stringify({ id: name, name, path, content }));
    }
  }
  return fail(`Skill "${name}" not found in workspace`);
}

export async function listSkills(ctx: Context): Promise<ToolResult> {
  const skills = await discoverProjectSkills(ctx.effectiveRoot ?? undefined);
  return ok(JSON.stringify({ skills }));
}
