import { describe, expect, it } from "vitest";

import { cleanAnswer, commitPrompt, INVALID_MESSAGE, isValidSubject, stagedFileList, writeCommitSubject, type AskModel } from "./commitMessage";

// A model that answers from a list and records what it was asked.
function fakeModel(...answers: string[]) {
  const asked: Array<{ prompt: string; temperature: number }> = [];
  const ask: AskModel = async (r) => (asked.push(r), answers.shift() ?? "");
  return { ask, asked };
}

describe("commit subject", () => {
  it.each([
    ["```text\nfeat: add x\n```", "feat: add x"],
    ['  "fix(git): handle errors"  ', "fix(git): handle errors"],
    ["\n\n`chore: bump`\nmore text", "chore: bump"],
    ["", ""],
  ])("cleans %j to %j", (answer, line) => {
    expect(cleanAnswer(answer)).toBe(line);
  });

  it.each([
    ["feat: add x", true],
    ["feat(scope): add x", true],
    ["Feature: add x", false],
    ["feat(): add x", false],
    ["feat(scope):", false],
    ["feat:add", false],
  ])("%j valid: %s", (line, valid) => {
    expect(isValidSubject(line)).toBe(valid);
  });

  it("takes a fenced answer at once", async () => {
    const { ask, asked } = fakeModel("```text\nfeat: add x\n```");
    expect(await writeCommitSubject(ask, "- A x.ts", "diff")).toBe("feat: add x");
    expect(asked).toHaveLength(1);
    expect(asked[0]!.temperature).toBe(0.2);
  });

  it("asks exactly once to repair an invalid line", async () => {
    const { ask, asked } = fakeModel("Feature: add x", "feat: add x");
    expect(await writeCommitSubject(ask, "- A x.ts", "diff")).toBe("feat: add x");
    expect(asked).toHaveLength(2);
    expect(asked[1]!.prompt.split("\n").slice(0, 2)).toEqual(["Repair this invalid Conventional Commit subject line.", "Invalid line: Feature: add x"]);
    expect(asked[1]!.temperature).toBe(0);
  });

  it("gives up after two invalid answers", async () => {
    const { ask, asked } = fakeModel("Feature: add x", "still wrong");
    await expect(writeCommitSubject(ask, "", "")).rejects.toThrow(INVALID_MESSAGE);
    expect(asked).toHaveLength(2);
  });

  it("cuts a long diff and says so, and lists renames with their old path", () => {
    const files = stagedFileList([
      { path: "b.ts", statusCode: "R", originalPath: "a.ts" },
      { path: "c.ts", statusCode: "M", originalPath: null },
    ]);
    expect(files).toBe("- R a.ts -> b.ts\n- M c.ts");
    const long = commitPrompt(files, "x".repeat(70_000));
    expect(long).toContain("The diff below was truncated; infer from the visible staged changes only.");
    expect(long.length).toBeLessThan(61_500);
    expect(commitPrompt(files, "")).toMatch(/The full staged diff is included below\.[\s\S]*Staged diff:\n\(No textual diff available\.\)$/);
  });
});
