// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { clearSkillCache } from "../context/skills";
import { DesktopToolExecutor } from "./DesktopToolExecutor";
import { guardsPass, textFile } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
const SKILL = {
  id: "deploy",
  name: "Deploy",
  description: "Ships it",
  path: "/p/.agents/skills/deploy/SKILL.md",
  content: "",
  disableModelInvocation: false,
  allowedTools: [],
  scope: "workspace",
  source: ".agents/skills",
};
const FILES: Record<string, string> = { "/p/.agents/skills/deploy/SKILL.md": "# Deploy\nrun make ship", "/p/skills/lint/SKILL.md": "# Lint" };
beforeEach(() => {
  clearSkillCache();
  bridge = installHostBridge({
    answers: {
      ...guardsPass,
      fs_canonicalize: (a: Record<string, unknown>) => a.path,
      skills_discover: [SKILL],
      fs_read_file: (a: Record<string, unknown>) => {
        if (!(String(a.path) in FILES)) throw new Error("No such file or directory (os error 2)");
        return textFile(FILES[String(a.path)]!);
      },
    },
  });
});
afterEach(() => bridge.remove());

const run = (tool: string, args: Record<string, unknown>) => DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", sessionId: "s1" });

describe("skills", () => {
  it("loads a discovered skill with its file's text, and one discovery missed from the usual folders", async () => {
    expect(JSON.parse((await run("load_skill", { name: "DEPLOY" })).result as string)).toEqual({
      id: "deploy",
      name: "Deploy",
      description: "Ships it",
      path: SKILL.path,
      scope: "workspace",
      allowedTools: [],
      content: "# Deploy\nrun make ship",
    });
    expect(JSON.parse((await run("load_skill", { id: "lint" })).result as string)).toEqual({
      id: "lint",
      name: "lint",
      path: "/p/skills/lint/SKILL.md",
      content: "# Lint",
    });
    expect(JSON.parse((await run("list_skills", {})).result as string)).toEqual({ skills: [SKILL] });
  });

  it.each([
    [{}, 'Missing required argument: "name"'],
    [{ name: "ghost" }, 'Skill "ghost" not found in workspace'],
  ])("load_skill %j fails: %s", async (args, error) => {
    expect(await run("load_skill", args)).toEqual({ success: false, error });
  });
});
