import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, test } from "vitest";

import {
  checkCommand,
  checkReadPath,
  checkWritePath,
  classifyToolRisk,
  decidePermission,
  isDestructiveCommand,
  isPermissionMode,
  permissionModeInfo,
  type Risk,
} from "./safetyGuard";

interface ShellCase {
  command: string;
  refusal: string | null;
  page?: string | null;
}
const caseFile = JSON.parse(
  readFileSync(fileURLToPath(new URL("../../../../../tests/modules/security/shell_command_cases.json", import.meta.url)), "utf8"),
) as { refusals: Record<string, string>; cases: ShellCase[] };
// The back end's own rules (PowerShell, Windows administration) have no page counterpart.
const BACK_END_ONLY = new Set(["powershell-encoded", "powershell-dynamic", "destructive-admin", "windows-delete"]);

describe("the command guard against the case file the back end's check reads too", () => {
  const cases = caseFile.cases.filter((c) => !BACK_END_ONLY.has(c.refusal ?? ""));
  test.each(cases.map((c) => [c.command, "page" in c ? c.page! : c.refusal] as const))("%j → %s", (command, key) => {
    const answer = checkCommand(command);
    expect(answer.ok ? null : answer.reason).toBe(key === null ? null : caseFile.refusals[key]);
  });
  test("the file still holds the wipes, secret reads and downloads the page must refuse", () => {
    const keys = new Set(cases.map((c) => ("page" in c ? c.page : c.refusal)));
    for (const k of ["rm-root", "rm-home", "secret-read", "download-into-shell", "bidi", "control"]) expect(keys).toContain(k);
  });
});

describe("command shapes", () => {
  test.each([
    ["rm -rf ./build", true],
    ["rm -r -f dist", true],
    ["rm -Rf x", true],
    ["rm --force --recursive x", true],
    ["rm -f a.o", false],
    ["rm -r x", false],
    ["git push --force origin", true],
    ["git push -f", true],
    ["git push origin main", false],
    ["git reset --hard HEAD~1", true],
    ["git clean -fd", true],
    ["echo ok; git status", false],
    ["echo drop | cat table", false],
    ["npm publish", true],
    ["kubectl delete pod x", true],
    ["sudo ls", true],
    ["DROP TABLE users", false],
  ])("%j destructive: %s", (command, destructive) => expect(isDestructiveCommand(command)).toBe(destructive));

  test("rm -rf ./build is unsafe but not refused; a home wipe is blocked", () => {
    expect(checkCommand("rm -rf ./build").ok).toBe(true);
    expect(classifyToolRisk("run_command", { command: "rm -rf ./build" })).toEqual({ risk: "unsafe", reason: "destructive command" });
    expect(classifyToolRisk("run_command", { command: "rm -f -r ~" })).toEqual({ risk: "blocked", reason: "the command is refused by the safety guard" });
  });
});

describe("paths", () => {
  test.each([
    ["", "Refused: empty path."],
    ["a\u0001b", "Refused: path contains control bytes."],
    ["/home/u/.env", 'Refused: ".env" matches a sensitive-file pattern.'],
    ["/p/.env.example", 'Refused: ".env.example" matches a sensitive-file pattern.'],
    ["/p/server.PEM", 'Refused: "server.PEM" matches a sensitive-file pattern.'],
    ["/home/u/.ssh/id_rsa.pub", 'Refused: "id_rsa.pub" matches a sensitive-file pattern.'],
    ["/p/secrets.yaml", 'Refused: "secrets.yaml" matches a sensitive-file pattern.'],
    ["/p/service-account-prod.json", 'Refused: "service-account-prod.json" matches a sensitive-file pattern.'],
    ["/home/u/.ssh/config", "Refused: path is inside a protected directory (.ssh)."],
    ["/p/.git/config", "Refused: path is inside a protected directory (.git)."],
    ["/home/u/.config/gh/hosts.yml", "Refused: path is inside a protected directory (.config/gh)."],
    ["/ETC/passwd", "Refused: path is inside a protected directory (etc)."],
    ["C:\\Windows\\system.ini", null],
    ["/p/src/main.ts", null],
    ["/p/.envrc", null],
    ["/p/.gitignore", null],
  ])("reading %j", (path, reason) => {
    const answer = checkReadPath(path);
    expect(answer.ok ? null : answer.reason).toBe(reason);
  });

  test.each([
    ["C:\\Windows\\system.ini", 'Refused: writes under "/windows" are not allowed.'],
    ["/usr/bin/env", 'Refused: writes under "/usr/bin" are not allowed.'],
    ["/boot", 'Refused: writes under "/boot" are not allowed.'],
    ["/p/.env.local", 'Refused: ".env.local" matches a sensitive-file pattern.'],
    ["/p/src/a.ts", null],
  ])("writing %j", (path, reason) => {
    const answer = checkWritePath(path);
    expect(answer.ok ? null : answer.reason).toBe(reason);
  });
});

describe("classifyToolRisk", () => {
  const safe = { risk: "safe", reason: null };
  test.each([
    ["read_file", { path: "/home/u/.ssh/id_rsa" }, safe],
    ["READ_FILE", {}, safe],
    ["run_command", { command: "ls" }, safe],
    ["shell", { cmd: "git reset --hard" }, { risk: "unsafe", reason: "destructive command" }],
    ["bash_run", { command: "  ", cmd: "cat ~/.ssh/id_ed25519" }, { risk: "blocked", reason: "the command is refused by the safety guard" }],
    ["run_command", "not an object", safe],
    ["write_file", { path: "/etc/hosts" }, { risk: "blocked", reason: "the path is protected by the safety guard" }],
    ["edit", { filePath: "/p/.github/workflows/ci.yml" }, { risk: "unsafe", reason: "writes a sensitive file" }],
    ["multi_edit", { file_path: "/p/wrangler.toml" }, { risk: "unsafe", reason: "writes a sensitive file" }],
    ["move_path", { target: "/p/config/secrets/x" }, { risk: "unsafe", reason: "writes a sensitive file" }],
    ["rename_path", { targetPath: "/p/.env.example" }, { risk: "blocked", reason: "the path is protected by the safety guard" }],
    ["create_file", { path: "/p/src/a.ts" }, safe],
    ["execute_sql", { sql: "DELETE FROM t" }, { risk: "unsafe", reason: "destructive SQL" }],
    ["execute_sql", { query: "delete from t where id=1" }, safe],
    ["execute_sql", { statement: "truncate t" }, { risk: "unsafe", reason: "destructive SQL" }],
    ["mcp_call", {}, { risk: "unsafe", reason: "acts on something outside this project" }],
    ["call_connector", {}, { risk: "unsafe", reason: "acts on something outside this project" }],
    ["some_tool", { command: "rm -rf /" }, safe],
  ])("%s %j", (tool, args, risk) => expect(classifyToolRisk(tool, args)).toEqual(risk));
});

describe("decidePermission", () => {
  const risks: Record<string, Risk> = {
    safe: { risk: "safe", reason: null },
    unsafe: { risk: "unsafe", reason: "destructive command" },
    blocked: { risk: "blocked", reason: "the command is refused by the safety guard" },
  };
  // mode, risk → the answer without a rule; a deny rule always denies; an allow rule allows
  // everything but a blocked call.
  const noRule: Record<string, Record<string, [string, string]>> = {
    ask: { safe: ["ask", "mode:ask"], unsafe: ["ask", "mode:ask"], blocked: ["deny", "mode:full:blocked"] },
    "approve-safe": {
      safe: ["allow", "mode:approve-safe:safe"],
      unsafe: ["ask", "mode:approve-safe:unsafe"],
      blocked: ["deny", "mode:full:blocked"],
    },
    full: { safe: ["allow", "mode:full"], unsafe: ["allow", "mode:full"], blocked: ["deny", "mode:full:blocked"] },
  };
  const rows = Object.entries(noRule).flatMap(([mode, byRisk]) =>
    Object.entries(byRisk).flatMap(([risk, [action, reason]]) => [
      [mode, risk, null, action, reason],
      [mode, risk, "deny", "deny", "rule:deny"],
      [mode, risk, "allow", risk === "blocked" ? "deny" : "allow", risk === "blocked" ? "mode:full:blocked" : "rule:allow"],
    ]),
  );
  test.each(rows)("%s, %s, rule %s → %s (%s)", (mode, risk, rule, action, reason) =>
    expect(decidePermission({ mode, ruleAction: rule as "allow" | "deny" | null, risk: risks[risk!] })).toEqual({ action, reason }),
  );

  test("modes and their rows", () => {
    expect(isPermissionMode("approve-safe")).toBe(true);
    expect(isPermissionMode("auto")).toBe(false);
    expect(permissionModeInfo("full").promise).toBe("never asks");
    expect(permissionModeInfo("nope").id).toBe("ask");
  });
});
