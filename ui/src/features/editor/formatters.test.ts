import { describe, expect, test } from "vitest";

import { commandRun } from "../../platform/testing/replies";
import { chooseFormatter, formatCommand, formatterId, runOutcome, type Formatter } from "./formatters";
import { languageIdOf, modeForPath } from "./modes";

const fx: Formatter = { id: "fx", label: "fx", command: "fx-fmt --w", languages: ["js"] };
const rustCatalogue: Formatter = { id: "rfmt", label: "r", command: "rfmt", languages: ["rust"] };
const lang = (path: string) => {
  const mode = modeForPath(path);
  return { id: languageIdOf(mode), name: mode?.name ?? null };
};
const choose = (editorFormatter: string, path: string, byLang: Record<string, string> = {}) =>
  formatterId(chooseFormatter({ editorFormatter, editorFormatterByLang: byLang }, lang(path), [fx, rustCatalogue]));

describe("which formatter a file gets", () => {
  test.each([
    ["the per-language choice wins", "prettier", "a.py", { py: "ruff" }, "ruff"],
    ["the per-language choice by the mode's name", "lsp", "a.py", { python: "custom" }, "custom"],
    ["the general setting when it lists the language", "prettier", "a.ts", {}, "prettier"],
    ["a built-in that does not list the language falls to the server", "prettier", "a.rs", {}, "lsp"],
    ["custom applies to every file", "custom", "a.rs", {}, "custom"],
    ["an extension formatter listing the language", "fx", "a.js", {}, "fx"],
    ["an extension formatter not listing it", "fx", "a.ts", {}, "lsp"],
    ["a catalogue entry naming the language by its name", "rfmt", "main.rs", {}, "rfmt"],
    ["an unknown id", "nope", "a.js", {}, "lsp"],
  ])("%s", (_, general, path, byLang, id) => expect(choose(general, path, byLang)).toBe(id));
});

describe("the command a formatter runs", () => {
  const nasty = ["/w/x;touch p1;.js", "/w/$(touch p2).js", "/w/it's.js"];
  test.each(nasty)("a built-in quotes every word and the path %s", (path) => {
    const made = formatCommand({ kind: "builtin", formatter: { id: "prettier", label: "", command: "prettier --write", languages: [] } }, path);
    expect(made).toEqual({ ok: true, command: `'prettier' '--write' '${path.replaceAll("'", "'\\''")}'` });
  });
  test("an extension command is split at blanks and every word quoted", () => {
    expect(formatCommand({ kind: "extension", formatter: fx }, "/w/$(touch p2).js")).toEqual({ ok: true, command: "'fx-fmt' '--w' '/w/$(touch p2).js'" });
  });
  test.each(["fx-fmt; rm x", "fx-fmt && rm x", "fx-fmt | tee", "fx `id`", "fx $HOME", "fx > out", "fx 'a'", "fx \\n", "fx *.js", "fx (a)", "fx {a}", "fx ?"])(
    "an extension command with shell syntax is refused: %s",
    (command) => {
      const made = formatCommand({ kind: "extension", formatter: { ...fx, command } }, "/w/a.js");
      expect(made.ok).toBe(false);
    },
  );
  test("the custom command keeps the shell form with the path quoted", () => {
    expect(formatCommand({ kind: "custom" }, "/w/a b.js", "fmt {file} && echo {file}")).toEqual({ ok: true, command: "fmt '/w/a b.js' && echo '/w/a b.js'" });
    expect(formatCommand({ kind: "custom" }, "/w/a.js", "fmt -q")).toEqual({ ok: true, command: "fmt -q '/w/a.js'" });
    expect(formatCommand({ kind: "custom" }, "/w/a.js", "  ")).toEqual({ ok: false, reason: "No custom format command configured in Settings." });
  });
});

test("a run's outcome", () => {
  expect(runOutcome("fx", commandRun({ exit_code: 0, stderr: "warn" }))).toEqual({ ok: true });
  expect(runOutcome("fx", commandRun({ exit_code: null, timed_out: true }))).toEqual({ ok: false, message: "fx timed out" });
  expect(runOutcome("fx", commandRun({ exit_code: 2, stderr: "  " }))).toEqual({ ok: false, message: "fx failed" });
  expect(runOutcome("fx", commandRun({ exit_code: 2, stderr: `${"x".repeat(400)}END\n` }))).toEqual({ ok: false, message: `${"x".repeat(297)}END` });
});
