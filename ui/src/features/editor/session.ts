// One editor document's bookkeeping against the disk: load, save with the conflict check,
// reload, and formatting through an external formatter. The view supplies the text and
// applies what comes back; everything that talks to the back end is here.
import { native } from "../../platform/native";
import type { ReadText, Stat } from "../../platform/native/replies/files";
import type { CommandRun } from "../../platform/native/replies/shell";
import { changedOnDisk, detectEol, normaliseEol, readErrorSentence, withEol, type Eol } from "./document";
import { formatCommand, formatterId, runOutcome, type FormatterChoice } from "./formatters";

export type DocState =
  | { kind: "loading" }
  | { kind: "ready"; content: string; size: number }
  | { kind: "binary"; size: number }
  | { kind: "toolarge"; size: number; limit: number }
  | { kind: "error"; message: string };

// The back-end calls a document makes, each answering its checked reply.
export interface FileAccess {
  readFile(path: string, force: boolean): Promise<ReadText>;
  stat(path: string): Promise<Stat>;
  // The saved file's modification time.
  writeFile(path: string, content: string): Promise<number>;
  runCommand(command: string, cwd: string, timeoutSecs: number): Promise<CommandRun>;
  killBackground(handle: number): Promise<unknown>;
}

export const nativeFiles: FileAccess = {
  readFile: (path, force) => native.readFile(path, force),
  stat: (path) => native.stat(path),
  writeFile: (path, content) => native.writeFile(path, content, "editor"),
  runCommand: (command, cwd, timeoutSecs) => native.runCommand(command, cwd, timeoutSecs),
  killBackground: (handle) => native.shellBgKill(handle),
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

  // Reads the file, or takes the answer of a read of it already `started`; a text result
  // becomes the saved text (LF line ends).
  async load(started: Promise<ReadText> | null = null): Promise<DocState> {
    let answer: ReadText;
    try {
      answer = await (started ?? this.files.readFile(this.path, this.forceRead));
    } catch (e) {
      return { kind: "error", message: readErrorSentence(this.path, errorText(e)) };
    }
    if (answer.kind !== "text") return answer;
    this.eol = detectEol(answer.content);
    this.knownMtime = answer.mtime;
    this.savedText = normaliseEol(answer.content);
    return { kind: "ready", content: this.savedText, size: answer.size };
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
      const disk = await this.files.stat(this.path).then(
        (stat) => stat.mtime,
        () => null,
      );
      if (changedOnDisk(this.knownMtime, disk)) return "conflict";
    }
    this.knownMtime = await this.files.writeFile(this.path, withEol(text, this.eol));
    this.savedText = text;
    return "saved";
  }

  // Reads the file again for an outside change; the new text, or null when nothing changed
  // or the read failed.
  async reread(): Promise<string | null> {
    const answer = await this.files.readFile(this.path, this.forceRead);
    if (answer.kind !== "text") return null;
    const text = normaliseEol(answer.content);
    this.eol = detectEol(answer.content);
    this.knownMtime = answer.mtime;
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
    let answer: CommandRun;
    try {
      answer = await this.files.runCommand(built.command, folderOf(this.path), FORMAT_TIMEOUT_SECS);
    } catch (e) {
      return { ok: false, message: errorText(e) || `${id} failed` };
    }
    if (answer.detached === true || (answer.timed_out && answer.handle !== undefined)) {
      if (answer.handle !== undefined) await this.files.killBackground(answer.handle).catch(() => {});
      return { ok: false, message: `${id} timed out` };
    }
    const outcome = runOutcome(id, answer);
    if (!outcome.ok) return outcome;
    try {
      return { ok: true, text: await this.reread() };
    } catch (e) {
      return { ok: false, message: errorText(e) };
    }
  }
}
