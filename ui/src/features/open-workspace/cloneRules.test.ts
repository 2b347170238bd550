import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";

import {
  cloneCommand,
  cloneOutcome,
  cloneTarget,
  GH_MISSING,
  ghListOutcome,
  normaliseCloneInput,
  NOT_A_GIT_URL,
  repoFolderName,
  searchRepos,
} from "./cloneRules";

describe("clone input", () => {
  test.each([
    ["owner/tool.js", "https://github.com/owner/tool.js.git", "tool.js"],
    ["  me/repo.git ", "https://github.com/me/repo.git", "repo"],
    ["https://example.test/a/b.git", "https://example.test/a/b.git", "b"],
    ["git@github.com:me/x.git", "git@github.com:me/x.git", "x"],
    ["file:///srv/repo.git/", "file:///srv/repo.git/", "repo"],
    ["file:///srv/..", "file:///srv/..", "repository"],
    ["https://host/~", "https://host/~", "repository"],
  ])("%j → %s in %s", (input, url, folder) => {
    expect(normaliseCloneInput(input)).toEqual({ ok: true, url });
    expect(repoFolderName(url)).toBe(folder);
  });

  test.each(['https://h/a"b', "https://h/a b", "https://h/a\tb", "https://h/a\u0007b", "-uhttps://h/x", "--upload-pack=touch p", "", "not a url", "a/b/c"])(
    "%j is refused",
    (input) => {
      expect(normaliseCloneInput(input)).toEqual({ ok: false, error: NOT_A_GIT_URL });
    },
  );

  test("the target joins with the chosen path's own separator", () => {
    expect([cloneTarget("/home/u/src/", "https://h/x.git"), cloneTarget("C:\\src", "https://h/x.git")]).toEqual(["/home/u/src/x", "C:\\src\\x"]);
  });
});

describe("clone command", () => {
  test("shell words in the address and target reach git literally", () => {
    const dir = mkdtempSync(join(tmpdir(), "clone-rules-"));
    try {
      const url = "file:///no/such/x$(touch p)`touch q`;touch r'";
      let failed = "";
      try {
        execFileSync("bash", ["-c", cloneCommand(url, join(dir, "t$(touch s)"))], { cwd: dir, stdio: "pipe" });
      } catch (error) {
        failed = String((error as { stderr?: Buffer }).stderr ?? "");
      }
      expect(failed).toContain("/no/such/x$(touch p)`touch q`;touch r'");
      for (const f of ["p", "q", "r", "s"]) expect(existsSync(join(dir, f))).toBe(false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test.each([
    [{ exit_code: 0 }, { ok: true }],
    [
      { timed_out: true, exit_code: null },
      { ok: false, error: "Still cloning into /s/x. Open that folder once it finishes." },
    ],
    [
      { exit_code: 128, stderr: "a\nb\n\nc\nd\n" },
      { ok: false, error: "b c d" },
    ],
    [
      { exit_code: 1, stderr: "", stdout: "only out" },
      { ok: false, error: "only out" },
    ],
    [{ exit_code: 1 }, { ok: false, error: "git clone failed" }],
  ])("%j → %j", (answer, outcome) => {
    expect(cloneOutcome(answer, "/s/x")).toEqual(outcome);
  });
});

describe("gh repository list", () => {
  const repos = Array.from({ length: 45 }, (_, i) => ({
    nameWithOwner: `me/r${i}`,
    description: i === 7 ? "Special tool" : "",
    isPrivate: i % 2 === 0,
    updatedAt: new Date(Date.UTC(2026, 0, 1 + ((i * 17) % 45))).toISOString(),
  }));

  test("is sorted newest first and shows at most 40; search reads names and descriptions", () => {
    const out = ghListOutcome({ exit_code: 0, stdout: JSON.stringify(repos) });
    if (!out.ok) throw new Error(out.error);
    const times = out.repos.map((r) => Date.parse(r.updatedAt));
    expect(times).toEqual([...times].sort((a, b) => b - a));
    expect(searchRepos(out.repos, "")).toHaveLength(40);
    expect(searchRepos(out.repos, "special").map((r) => r.nameWithOwner)).toEqual(["me/r7"]);
  });

  test.each([
    [{ exit_code: 1, stderr: "gh: not logged in\n" }, "gh: not logged in — use Git URL instead."],
    [{ exit_code: 4, stderr: "" }, "gh repo list failed — use Git URL instead."],
    // A command that may outlive its wait runs in the background, whose one log holds both streams.
    [{ exit_code: 1, stderr: "", stdout: "gh: not logged in\n" }, "gh: not logged in — use Git URL instead."],
    [{ exit_code: 0, stdout: "{oops" }, "gh repo list failed — use Git URL instead."],
    [{ exit_code: 127, stderr: "/usr/bin/bash: line 1: gh: command not found\n" }, GH_MISSING],
    [{ exit_code: 127, stderr: "" }, GH_MISSING],
    [{ exit_code: 1, stdout: "sh: 1: gh: not found\n" }, GH_MISSING],
  ])("%j fails with %j", (answer, error) => {
    expect(ghListOutcome(answer)).toEqual({ ok: false, error });
  });
});
