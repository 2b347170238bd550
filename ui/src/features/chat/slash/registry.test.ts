// @vitest-environment happy-dom
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { beforeEach, describe, expect, test } from "vitest";

import { builtinCommands } from "./builtins";
import { overrideGate, OVERRIDES_KEY } from "./overrides";
import { loadProjectCommandFiles, parseCommandFile, type CommandFs } from "./projectCommands";
import { CommandRegistry, type Skill } from "./registry";
import { commandScore, searchCommands } from "./search";
import { fillTemplate, splitArgs } from "./template";
import { testHost } from "./testHost";

const realFs: CommandFs = { list: async (dir) => readdirSync(dir), read: async (path) => readFileSync(path, "utf8") };

function workspace(files: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), "slash-"));
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(join(root, rel, ".."), { recursive: true });
    writeFileSync(join(root, rel), text);
  }
  return root;
}

const skill: Skill = { id: "Deploy-Docs", name: "Deploy docs", description: "Ship the docs.", content: "Run the docs build." };
const ctx = { workspaceRoot: "/w" };

beforeEach(() => localStorage.removeItem(OVERRIDES_KEY));

describe("registry from a fixture workspace", () => {
  test("deploy.md adds /deploy; review.md replaces /review, marked project, and asks first; skills appear as /id", async () => {
    const root = workspace({
      ".torvanel/commands/deploy.md": '---\ndescription: "Ship it"\nargument-hint: <env>\n---\nDeploy to $1 now.\n',
      ".torvanel/commands/review.md": "Project review of $ARGUMENTS",
      ".opencode/commands/deploy.md": "The second deploy loses.",
      ".torvanel/commands/Bad Name.md": "ignored",
      ".torvanel/commands/empty.md": "---\ndescription: x\n---\n  \n",
    });
    const files = await loadProjectCommandFiles(root, realFs);
    expect(files.map((f) => f.name).sort()).toEqual(["deploy", "review"]);
    const asked: string[] = [];
    const gate = overrideGate(async (name) => (asked.push(name), "builtin"));
    const reg = new CommandRegistry(builtinCommands(testHost()), [skill], files, gate);

    const deploy = reg.get("deploy")!;
    expect([deploy.source, deploy.description, deploy.argumentHint, deploy.requiresArgs, deploy.title]).toEqual([
      "project",
      "Ship it",
      "<env>",
      true,
      "Deploy",
    ]);
    expect(await reg.run("/deploy staging", { workspaceRoot: root })).toEqual({ kind: "send-prompt", prompt: "Deploy to staging now.", commandName: "deploy" });

    const review = reg.get("review")!;
    expect([review.source, review.file, review.overrides?.source]).toEqual(["project", ".torvanel/commands/review.md", "builtin"]);
    const first = await reg.run("/review auth", { workspaceRoot: root });
    expect(first.kind === "send-prompt" && first.prompt.startsWith("Review the current workspace changes. Focus especially on: auth.")).toBe(true);
    await reg.run("/review auth", { workspaceRoot: root });
    expect(asked).toEqual(["review"]); // remembered for this root
    const other = await reg.run("/review auth", { workspaceRoot: "/elsewhere" });
    expect(asked).toEqual(["review", "review"]); // but only for that root
    expect(other.kind).toBe("send-prompt");

    const s = reg.get("deploy-docs")!;
    expect([s.id, s.source, s.category, s.requiresArgs]).toEqual(["skill:Deploy-Docs", "skill", "Skills", true]);
    expect(await reg.run("/deploy-docs now", ctx)).toEqual({
      kind: "send-prompt",
      prompt: '<skill name="Deploy-Docs">\nRun the docs build.\n</skill>\n\nnow',
      commandName: "deploy-docs",
    });
    expect(await reg.run("/x", ctx)).toEqual({ kind: "none" });
  });

  test("'Run' keeps the project's version; a skill without body or request says so", async () => {
    const gate = overrideGate(async () => "project");
    const reg = new CommandRegistry(
      builtinCommands(testHost()),
      [{ id: "empty", name: "Empty" }],
      [{ name: "review", file: "r.md", template: "Mine: $ARGUMENTS" }],
      gate,
    );
    expect(await reg.run("/review a b", ctx)).toEqual({ kind: "send-prompt", prompt: "Mine: a b", commandName: "review" });
    expect(await reg.run("/empty", ctx)).toEqual({ kind: "handled", toast: "Skill “Empty” has no body to apply." });
  });

  test("an alias is registered only when the name is free", () => {
    const host = testHost();
    const reg = new CommandRegistry(builtinCommands(host), [{ id: "title", name: "Title skill" }], []);
    expect(reg.get("exit")?.name).toBe("quit");
    expect(reg.get("title")?.source).toBe("skill"); // the skill took the name before the alias
    expect(new CommandRegistry(builtinCommands(host), [], []).get("title")?.name).toBe("rename");
  });

  test("every built-in is there once, sorted by category then name", () => {
    const reg = new CommandRegistry(builtinCommands(testHost()), [], []);
    expect(reg.commands).toHaveLength(64);
    expect(reg.commands.slice(0, 3).map((c) => c.name)).toEqual(["archive", "background", "claude-code"]);
    expect(reg.commands.at(-1)?.name).toBe("help");
  });

  test("a failing command becomes its reply", async () => {
    const reg = new CommandRegistry(
      builtinCommands(
        testHost({
          compact: async () => {
            throw new Error("boom");
          },
        }),
      ),
      [],
      [],
    );
    expect(await reg.run("/compact", ctx)).toEqual({ kind: "handled", toast: "/compact failed: boom" });
  });
});

describe("search", () => {
  const reg = new CommandRegistry(builtinCommands(testHost()), [], []);
  test.each([
    ["commit", "commit", 100],
    ["com", "commit", 90],
    ["omm", "commit", 75],
    ["title", "rename", 50], // alias
    ["diagnostics", "doctor", 50], // description
    ["cmt", "commit", 37], // c·o·m·m·i·t: three skipped
    ["zzq", "commit", 0],
    ["", "commit", 1],
  ])("%s scores %s against /%s", (query, name, score) => {
    expect(commandScore(reg.get(name)!, query)).toBe(score);
  });
  test("sorted by score, then category, then name; leading slash ignored; unavailable left out", () => {
    expect(
      searchCommands(reg.commands, "/co", ctx)
        .slice(0, 5)
        .map((c) => c.name),
    ).toEqual(["compact", "copy", "copy-id", "cost", "commit"]);
    const hidden = { ...reg.get("status")!, available: () => false };
    expect(searchCommands([hidden], "status", ctx)).toEqual([]);
  });
});

describe("templates", () => {
  test.each([
    ['"two words" x', "[$1] [$2]", "[two words] [x]"],
    ["a 'b \\' c' \"d \\\\ e\"", "$1|$2|$3", "a|b ' c|d \\ e"],
    ["  all of it  ", "Do: $ARGUMENTS", "Do: all of it"],
    ["", "line  \n\n\n\nnext $1", "line\n\nnext"],
    ["", "  $1  ", ""],
  ])("args %j in %j", (args, template, out) => {
    expect(fillTemplate(template, args)).toBe(out);
  });
  test("an empty result gives the empty-template reply; front matter and BOM are stripped", async () => {
    const def = parseCommandFile("Ship.md", "\uFEFF---\nargumenthint: 'x'\n---\n$1")!;
    expect([def.name, def.argumentHint, def.template]).toEqual(["ship", "x", "$1"]);
    const reg = new CommandRegistry([], [], [def]);
    expect(await reg.run("/ship", ctx)).toEqual({ kind: "handled", toast: "/ship has an empty template." });
    expect(splitArgs('a "" b')).toEqual(["a", "", "b"]);
  });
});
