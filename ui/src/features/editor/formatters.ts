// External formatters: which one a file gets and the command line that runs it. No shell
// ever sees a file name unquoted: built-in and contributed commands are split at blanks and
// every word single-quoted; a contributed command holding shell syntax is refused.
import type { CommandRun } from "../../platform/native/replies/shell";
import { shellQuote } from "../../platform/strings";

export interface Formatter {
  id: string;
  label: string;
  command: string;
  languages: readonly string[];
}

export const BUILTIN_FORMATTERS: readonly Formatter[] = [
  { id: "biome", label: "Biome", command: "biome format --write", languages: ["js", "jsx", "ts", "tsx", "json", "css"] },
  { id: "prettier", label: "Prettier", command: "prettier --write", languages: ["js", "jsx", "ts", "tsx", "json", "css", "html", "vue", "md", "yaml"] },
  { id: "ruff", label: "Ruff", command: "ruff format", languages: ["py"] },
  { id: "rustfmt", label: "rustfmt", command: "rustfmt --edition 2021", languages: ["rs"] },
  { id: "gofmt", label: "gofmt", command: "gofmt -w", languages: ["go"] },
  { id: "clang-format", label: "clang-format", command: "clang-format -i", languages: ["c", "h", "cpp", "cc", "hpp"] },
  { id: "shfmt", label: "shfmt", command: "shfmt -w", languages: ["sh", "bash", "zsh"] },
  { id: "zigfmt", label: "zig fmt", command: "zig fmt", languages: ["zig"] },
];

// A file's language as a formatter may name it: the mode's id ("rs") or its lower-case name
// ("rust"). Catalogue entries use either.
export interface FileLanguage {
  id: string | null;
  name: string | null;
}

const lists = (f: { languages: readonly string[] }, lang: FileLanguage) =>
  f.languages.some((l) => {
    const low = l.toLowerCase();
    return (lang.id !== null && low === lang.id) || (lang.name !== null && low === lang.name.toLowerCase());
  });

export type FormatterChoice = { kind: "lsp" } | { kind: "custom" } | { kind: "builtin"; formatter: Formatter } | { kind: "extension"; formatter: Formatter };

export interface FormatterSettings {
  editorFormatter: string;
  editorFormatterByLang: Record<string, string>;
}

function resolve(id: string, lang: FileLanguage, contributed: readonly Formatter[], strict: boolean): FormatterChoice | null {
  if (id === "lsp") return { kind: "lsp" };
  if (id === "custom") return { kind: "custom" };
  const builtin = BUILTIN_FORMATTERS.find((f) => f.id === id);
  if (builtin && (!strict || lists(builtin, lang))) return { kind: "builtin", formatter: builtin };
  const ext = contributed.find((f) => f.id === id);
  if (ext && (!strict || lists(ext, lang))) return { kind: "extension", formatter: ext };
  return null;
}

// The per-language choice first (by id or name); then the general setting when it lists the
// file's language; else the language server.
export function chooseFormatter(settings: FormatterSettings, lang: FileLanguage, contributed: readonly Formatter[] = []): FormatterChoice {
  const byLang = settings.editorFormatterByLang ?? {};
  const own = (lang.id !== null ? byLang[lang.id] : undefined) ?? (lang.name !== null ? (byLang[lang.name.toLowerCase()] ?? byLang[lang.name]) : undefined);
  if (own) {
    const hit = resolve(own, lang, contributed, false);
    if (hit) return hit;
  }
  return resolve(settings.editorFormatter || "lsp", lang, contributed, true) ?? { kind: "lsp" };
}

// Characters that would let a contributed command do more than run one program.
const SHELL_SYNTAX = /['"\\;&|$`<>(){}*?\n\r]/;

export type FormatCommand = { ok: true; command: string } | { ok: false; reason: string };

const quotedWords = (command: string) => command.trim().split(/\s+/).filter(Boolean).map(shellQuote).join(" ");

export function formatCommand(choice: FormatterChoice, path: string, customCommand = ""): FormatCommand {
  const quoted = shellQuote(path);
  switch (choice.kind) {
    case "lsp":
      return { ok: false, reason: "the language server formats in the editor" };
    case "custom": {
      const command = customCommand.trim();
      if (!command) return { ok: false, reason: "No custom format command configured in Settings." };
      return { ok: true, command: command.includes("{file}") ? command.replaceAll("{file}", quoted) : `${command} ${quoted}` };
    }
    case "builtin":
      return { ok: true, command: `${quotedWords(choice.formatter.command)} ${quoted}` };
    case "extension":
      if (SHELL_SYNTAX.test(choice.formatter.command))
        return { ok: false, reason: `the command ${JSON.stringify(choice.formatter.command)} holds shell syntax; only a program and its arguments are run` };
      return { ok: true, command: `${quotedWords(choice.formatter.command)} ${quoted}` };
  }
}

export const formatterId = (choice: FormatterChoice) => (choice.kind === "builtin" || choice.kind === "extension" ? choice.formatter.id : choice.kind);

// The outcome of one run: success, or the sentence the editor shows.
export type RunAnswer = Pick<CommandRun, "exit_code" | "stderr" | "timed_out">;

export function runOutcome(id: string, answer: RunAnswer): { ok: true } | { ok: false; message: string } {
  if (answer.timed_out) return { ok: false, message: `${id} timed out` };
  if (answer.exit_code === 0) return { ok: true };
  const err = answer.stderr.trim();
  return { ok: false, message: err ? err.slice(-300) : `${id} failed` };
}
