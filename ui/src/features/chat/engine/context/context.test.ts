import { beforeEach, describe, expect, test } from "vitest";

import { setClock } from "../../../../platform/clock";
import { useBlackboardStore } from "./blackboard";
import { activityAgo, spaceLessGrounding } from "./grounding";
import { shapeMcpTools } from "./mcpTools";
import { systemPromptPrefix } from "./prefix";
import { normalizeRoot } from "./repoIndex";
import { clearSkillCache, discoverProjectSkills, expandSkillMentions, parseSkillFrontMatter, type Skill, type SkillFiles } from "./skills";

describe("prompt prefix", () => {
  test("only a command timeout gives exactly that section; the others follow in order", () => {
    expect(systemPromptPrefix({ commandTimeoutSec: 120 })).toBe(
      "## Command Timeout\nKeep individual shell commands within 120s or run long processes asynchronously.",
    );
    expect(systemPromptPrefix({})).toBe("");
    const all = systemPromptPrefix(
      {
        autoVerifyGate: true,
        alwaysAskPatterns: ["rm *"],
        autoApprovePatterns: ["npm test", "ls"],
        worktreeIsolationDefault: true,
        worktreeAutoCleanup: false,
      },
      "You are Torv.",
    );
    expect(all.split("\n\n").map((s) => s.split("\n")[0])).toEqual([
      "You are Torv.",
      "## Verification Gate",
      "## Always Ask",
      "## Pre-Approved Patterns",
      "## Git Worktree Isolation",
    ]);
    expect(all).toContain("permitted: npm test, ls");
    expect(all).toMatch(/temporary Git worktrees\.$/);
  });
});

describe("space-less grounding", () => {
  const NOW = new Date(2026, 5, 15, 12, 0, 0).getTime();
  const MIN = 60_000;
  test("no spaces and no paths give nothing", () => {
    expect(spaceLessGrounding({ spaces: [], sessions: [], activeSpaceId: null, global: null, now: NOW })).toBe("");
  });

  test.each([
    [20_000, "just now"],
    [5 * MIN, "5m ago"],
    [3 * 60 * MIN - 10 * MIN, "3h ago"],
    [2 * 1440 * MIN + 60 * MIN, "2d ago"],
    [40 * 1440 * MIN, "May 6"],
  ])("activity %d ms ago reads %s", (age, text) => expect(activityAgo(NOW - age, NOW)).toBe(text));

  test("two spaces: the golden block", () => {
    const text = spaceLessGrounding({
      spaces: [
        { id: "a", name: "Shop", root: "/home/u/shop" },
        { id: "b", name: "Notes", root: null },
      ],
      sessions: [
        { spaceId: "a", updatedAt: NOW - 5 * MIN, global: false },
        { spaceId: "a", updatedAt: NOW - 3 * 60 * MIN, global: false },
        { spaceId: "b", updatedAt: 0, global: false },
        { spaceId: "a", updatedAt: NOW, global: true },
      ],
      activeSpaceId: "a",
      global: { workspaceDir: "/data/app.torvanel/ask-torvanel", dataDir: "/data/app.torvanel" },
      now: NOW,
    });
    const lines = text.split("\n");
    expect(lines[0]).toBe("<ask-torvanel-context>");
    expect(lines.at(-1)).toBe("</ask-torvanel-context>");
    expect(lines).toContain("Working folder for this chat: /data/app.torvanel/ask-torvanel");
    expect(lines).toContain("Torvanel config folder (changed by the user in Settings): /data/app.torvanel");
    expect(lines).toContain('The project on screen right now is "Shop" (/home/u/shop).');
    const list = lines.slice(lines.indexOf("Projects the user has open:") + 1, lines.indexOf("Projects the user has open:") + 3);
    expect(list).toEqual(["- Shop — /home/u/shop · 2 chats · last active 5m ago", "- Notes — no folder open · 1 chat"]);
    expect(text).toContain('"/data/app.torvanel/mcp.json"');
    expect(text).toContain("waits for the user's approval");
    expect(text.toLowerCase()).not.toContain("editable");
  });
});

describe("skills", () => {
  const skill = (id: string, content = ""): Skill => ({
    id,
    name: id,
    description: `${id} does things`,
    path: "",
    content,
    disableModelInvocation: false,
    allowedTools: [],
  });

  test("mentions leave the text and become one block per skill", () => {
    const { body, blocks } = expandSkillMentions("Use @deploy-docs and #lint please #LINT @unknown", [skill("deploy-docs", "Deploy the docs."), skill("lint")]);
    expect(body).toBe("Use and please @unknown");
    expect(blocks).toEqual(['<skill name="deploy-docs">\nDeploy the docs.\n</skill>', '<skill name="lint">\nSkill lint: lint does things\n</skill>']);
    expect(expandSkillMentions("mail@lint.com", [skill("lint")]).body).toBe("mail@lint.com");
    // The block carries the skill's body, not its front matter.
    const withFront = { ...skill("lint"), content: "\uFEFF---\nname: lint\ndescription: Lint it\n---\n\nRun the linter first.\n" };
    expect(expandSkillMentions("#lint now", [withFront]).blocks).toEqual(['<skill name="lint">\nRun the linter first.\n</skill>']);
  });

  test("front matter with a byte-order mark, quotes, flags and a tool list", () => {
    expect(
      parseSkillFrontMatter(
        '\uFEFF---\nname: "Deploy Docs"\ndescription: Ships docs\ndisable_model_invocation: Yes\nallowed-tools:\n  - Read\n  - "Bash"\n---\nBody',
      ),
    ).toEqual({
      name: "Deploy Docs",
      description: "Ships docs",
      disableModelInvocation: true,
      allowedTools: ["Read", "Bash"],
    });
    expect(parseSkillFrontMatter("---\nallowed_tools: a, b\n---\n")?.allowedTools).toEqual(["a", "b"]);
    expect(parseSkillFrontMatter("no front matter")).toBeNull();
  });

  // The page's own scan, when the back end cannot answer.
  function fakeFiles(tree: Record<string, string | null>): SkillFiles {
    return {
      discover: async () => Promise.reject(new Error("unknown command")),
      listDirs: async (folder) => {
        const names = Object.keys(tree)
          .filter((p) => p.startsWith(`${folder}/`))
          .map((p) => p.slice(folder.length + 1).split("/")[0]);
        if (!names.length) throw new Error("missing");
        return [...new Set(names)];
      },
      readText: async (path) => tree[path] ?? null,
      home: () => "/home/u",
    };
  }

  test("a folder without SKILL.md is no skill; the workspace's beats the home one", async () => {
    clearSkillCache();
    const skills = await discoverProjectSkills(
      "/w",
      fakeFiles({
        "/w/.agents/skills/lint/SKILL.md": "---\nname: Lint\n---\nworkspace lint",
        "/w/skills/empty/README.md": "not a skill",
        "/home/u/.claude/skills/lint/SKILL.md": "home lint",
        "/home/u/.cursor/skills/notes/SKILL.md": "notes",
      }),
    );
    expect(skills.map((s) => [s.id, s.name, s.scope, s.source])).toEqual([
      ["lint", "Lint", "workspace", ".agents/skills"],
      ["notes", "notes", "global", ".cursor/skills"],
    ]);
  });
});

describe("MCP tool list", () => {
  test("a large schema keeps its property names only; servers without tools are left out", () => {
    const big = {
      type: "object",
      properties: { alpha: { type: "string", description: "x".repeat(2500) }, beta: { type: "number", description: "y".repeat(2500) } },
    };
    const small = { type: "object", properties: { q: { type: "string" } } };
    const shaped = shapeMcpTools([
      {
        server: "everything",
        tools: [{ name: "big", description: `  ${"d".repeat(400)} `, inputSchema: big }, { name: "small", inputSchema: small }, { description: "nameless" }],
      },
      { server: "idle", tools: [] },
    ]);
    expect(shaped).toHaveLength(1);
    const [bigTool, smallTool] = shaped[0].tools;
    expect(bigTool.inputSchema).toEqual({ type: "object", properties: { alpha: {}, beta: {} } });
    expect([bigTool.description.length, bigTool.description.endsWith("…")]).toEqual([300, true]);
    expect(smallTool.inputSchema).toEqual(small);
  });
});

describe("blackboard", () => {
  beforeEach(() => {
    let t = 0;
    setClock({ now: () => (t += 10) });
    useBlackboardStore.setState({ notes: {} });
  });
  test("a re-posted pinned note stays pinned and keeps its creation time; pinned notes list first", () => {
    const b = useBlackboardStore.getState();
    const first = b.writeNote("s", "plan", "Plan", "v1", "Agent", "notes", true);
    b.writeNote("s", "later", "", "x");
    const again = b.writeNote("s", "plan", "Plan", "v2");
    expect([again.pinned, again.createdAt, again.content]).toEqual([true, first.createdAt, "v2"]);
    expect(b.listNotes("s").map((n) => n.key)).toEqual(["plan", "later"]);
    expect(b.readNote("s", "later")?.title).toBe("later");
  });
  test("roots are sent with forward slashes and no trailing slash", () => {
    expect([normalizeRoot("C:\\w\\proj\\"), normalizeRoot("/w/p//"), normalizeRoot("/")]).toEqual(["C:/w/proj", "/w/p", "/"]);
  });
});
