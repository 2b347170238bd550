// One editor document's bookkeeping against the disk: load, save with the conflict check,
// reload, and formatting through an external formatter. The view supplies the text and
// applies what comes back; everything that talks to the back end is here.
import { native } from "../../platform/native";
import { changedOnDisk, detectEol, normaliseEol, readErrorSentence, withEol, type Eol } from "./document";
import { formatCommand, formatterId, runOutcome, type FormatterChoice, type RunAnswer } from "./formatters";

export type DocState =
  | { kind: "loading" }
  | { kind: "ready"; content: string; size: number }
  | { kind: "binary"; size: number }
  | { kind: "toolarge"; size: number; limit: number }
  | { kind: "error"; message: string };

interface ReadAnswer {
  kind?: unknown;
  content?: unknown;
  size?: unknown;
  limit?: unknown;
  mtime?: unknown;
}

export interface FileAccess {
  readFile(path: string, force: boolean): Promise<unknown>;
  stat(path: string): Promise<unknown>;
  writeFile(path: string, content: string): Promise<unknown>;
  runCommand(command: string, cwd: string, timeoutSecs: number): Promise<unknown>;
  killBackground(handle: unknown): Promise<unknown>;
}

export const nativeFiles: FileAccess = {
  readFile: (path, force) => native.readFile(path, force),
  stat: (path) => native.stat(path),
  writeFile: (path, content) => native.writeFile(path, content, "editor"),
  runCommand: (command, cwd, timeoutSecs) => native.runCommand(command, cwd, timeoutSecs),
  killBackground: (handle) => native.shellBgKill(Number(handle)),
};

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e ?? ""));
const folderOf = (path: string) => path.replace(/\/[^/]*$/, "") || "/";

export const FORMAT_TIMEOUT_SECS = 20;

export type SaveResult = "saved" | "conflict" | "failed";

export class DocumentSession {
  savedText = "";
  eol: Eol = "\n";
  knownMtime: number | null = null;
  forceRead = false;
  // Bumped on every edit; a save or format compares it to know whether the user typed.
  revision = 0;
  private saving: Promise<SaveResult> | null = null;

  constructor(
    public path: string,
    private files: FileAccess = nativeFiles,
  ) {}

  // Reads the file; a text result becomes the saved text (LF line ends).
  async load(): Promise<DocState> {
    let answer: ReadAnswer;
    try {
      answer = (await this.files.readFile(this.path, this.forceRead)) as ReadAnswer;
    } catch (e) {
      return { kind: "error", message: readErrorSentence(this.path, errorText(e)) };
    }
    if (answer?.kind === "text" && typeof answer.content === "string") {
      this.eol = detectEol(answer.content);
      this.knownMtime = typeof answer.mtime === "number" ? answer.mtime : null;
      this.savedText = normaliseEol(answer.content);
      return { kind: "ready", content: this.savedText, size: Number(answer.size ?? answer.content.length) };
    }
    if (answer?.kind === "binary") return { kind: "binary", size: Number(answer.size ?? 0) };
    if (answer?.kind === "toolarge") return { kind: "toolarge", size: Number(answer.size ?? 0), limit: Number(answer.limit ?? 0) };
    return { kind: "error", message: readErrorSentence(this.path, "unexpected answer from the file reader") };
  }

  // Saves `text` (LF line ends) unless the file changed on disk since it was read or written;
  // `force` skips that check. Saves run one after the other.
  async save(text: string, force = false): Promise<SaveResult> {
    if (this.saving) await this.saving.catch(() => {});
    const run = this.write(text, force);
    this.saving = run;
    try {
      return await run;
    } finally {
      if (this.saving === run) this.saving = null;
    }
  }

  private async write(text: string, force: boolean): Promise<SaveResult> {
    if (!force && this.knownMtime !== null) {
      let disk: unknown = null;
      try {
        disk = ((await this.files.stat(this.path)) as { mtime?: unknown } | null)?.mtime;
      } catch {
        disk = null;
      }
      if (changedOnDisk(this.knownMtime, disk)) return "conflict";
    }
    const mtime = await this.files.writeFile(this.path, withEol(text, this.eol));
    this.knownMtime = typeof mtime === "number" ? mtime : this.knownMtime;
    this.savedText = text;
    return "saved";
  }

  // Reads the file again for an outside change; the new text, or null when nothing changed
  // or the read failed.
  async reread(): Promise<string | null> {
    const answer = (await this.files.readFile(this.path, this.forceRead)) as ReadAnswer;
    if (answer?.kind !== "text" || typeof answer.content !== "string") return null;
    const text = normaliseEol(answer.content);
    this.eol = detectEol(answer.content);
    this.knownMtime = typeof answer.mtime === "number" ? answer.mtime : this.knownMtime;
    if (text === this.savedText) return null;
    this.savedText = text;
    return text;
  }

  // Runs an external formatter on the file on disk; the formatted text to adopt, or the
  // sentence to show. A run still going at the time limit was moved to the background by the
  // back end: it is ended here.
  async runFormatter(choice: FormatterChoice, customCommand: string): Promise<{ ok: true; text: string | null } | { ok: false; message: string }> {
    const id = formatterId(choice);
    const built = formatCommand(choice, this.path, customCommand);
    if (!built.ok) return { ok: false, message: built.reason };
    let answer: RunAnswer & { detached?: unknown };
    try {
      answer = (await this.files.runCommand(built.command, folderOf(this.path), FORMAT_TIMEOUT_SECS)) as RunAnswer & { detached?: unknown };
    } catch (e) {
      return { ok: false, message: errorText(e) || `${id} failed` };
    }
    if (answer?.detached === true || (answer?.timed_out === true && answer.handle != null)) {
      if (answer.handle != null) await this.files.killBackground(answer.handle).catch(() => {});
      return { ok: false, message: `${id} timed out` };
    }
    const outcome = runOutcome(id, answer ?? {});
    if (!outcome.ok) return outcome;
    try {
      return { ok: true, text: await this.reread() };
    } catch (e) {
      return { ok: false, message: errorText(e) };
    }
  }
}
