// The document's side against the disk, with a file system in memory (and, for the
// formatter's command line, a real shell running a stand-in formatter).
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";

import { installHostBridge } from "../../platform/testing/hostBridge";
import { commandRun, textFile } from "../../platform/testing/replies";
import { formatCommand } from "./formatters";
import { DocumentSession, FORMAT_TIMEOUT_SECS, type FileAccess } from "./session";

function memoryFiles(initial: Record<string, string>) {
  const files = new Map(Object.entries(initial));
  const mtimes = new Map([...files.keys()].map((k) => [k, 1]));
  const writes: string[] = [];
  const runs: { command: string; cwd: string; timeoutSecs: number }[] = [];
  const killed: unknown[] = [];
  let runAnswer = commandRun();
  let clock = 1;
  const access: FileAccess = {
    readFile: async (path) => {
      const content = files.get(path);
      if (content === undefined) throw new Error("No such file or directory (os error 2)");
      return textFile(content, mtimes.get(path));
    },
    stat: async (path) => ({ size: files.get(path)?.length ?? 0, mtime: mtimes.get(path) ?? 0, kind: "file" }),
    writeFile: async (path, content) => {
      writes.push(content);
      files.set(path, content);
      mtimes.set(path, (clock += 1));
      return clock;
    },
    runCommand: async (command, cwd, timeoutSecs) => (runs.push({ command, cwd, timeoutSecs }), runAnswer),
    killBackground: async (handle) => killed.push(handle),
  };
  return {
    access,
    files,
    writes,
    runs,
    killed,
    answer: (a: Parameters<typeof commandRun>[0]) => (runAnswer = commandRun(a)),
    // Another program writes the file.
    touch: (path: string, content: string) => (files.set(path, content), mtimes.set(path, (clock += 1))),
  };
}

describe("loading and saving", () => {
  test("a CR LF file is shown with LF and saved with CR LF", async () => {
    const fs = memoryFiles({ "/w/a.txt": "one\r\ntwo\r\n" });
    const doc = new DocumentSession("/w/a.txt", fs.access);
    expect(await doc.load()).toMatchObject({ kind: "ready", content: "one\ntwo\n" });
    expect(await doc.save("one\ntwo\nthree\n")).toBe("saved");
    expect(fs.files.get("/w/a.txt")).toBe("one\r\ntwo\r\nthree\r\n");
    expect(doc.savedText).toBe("one\ntwo\nthree\n");
  });

  test("a file changed on disk is not overwritten until the save is forced", async () => {
    const fs = memoryFiles({ "/w/a.txt": "base\n" });
    const doc = new DocumentSession("/w/a.txt", fs.access);
    await doc.load();
    fs.touch("/w/a.txt", "base\nappended\n");
    expect(await doc.save("mine\n")).toBe("conflict");
    expect(fs.writes).toEqual([]);
    expect(fs.files.get("/w/a.txt")).toBe("base\nappended\n");
    expect(await doc.save("mine\n", true)).toBe("saved");
    expect(fs.files.get("/w/a.txt")).toBe("mine\n");
    // Its own write is known: the next save needs no force.
    expect(await doc.save("mine again\n")).toBe("saved");
  });

  test("a missing file reads as the sentence", async () => {
    const doc = new DocumentSession("/w/gone.txt", memoryFiles({}).access);
    expect(await doc.load()).toEqual({
      kind: "error",
      message: "Could not open gone.txt — it no longer exists in this workspace. It may have been moved, renamed, or deleted.",
    });
  });

  test("a reread hands back only a text that differs from the saved one", async () => {
    const fs = memoryFiles({ "/w/a.txt": "a\n" });
    const doc = new DocumentSession("/w/a.txt", fs.access);
    await doc.load();
    expect(await doc.reread()).toBeNull();
    fs.touch("/w/a.txt", "b\r\n");
    expect(await doc.reread()).toBe("b\n");
    expect(doc.eol).toBe("\r\n");
    // The outside change is now known: saving over it is no conflict.
    expect(await doc.save("c\n")).toBe("saved");
  });
});

describe("through the back end", () => {
  // The document's default access: the facade's checked rows, so a reply of another shape
  // reaches the view as the command's error, never as a half-read document.
  test.each([
    ["a text file", textFile("one\r\n", 4), { kind: "ready", content: "one\n", size: 5 }],
    ["a binary file", { kind: "binary", size: 9 }, { kind: "binary", size: 9 }],
    ["past the read limit", { kind: "toolarge", size: 9, limit: 5 }, { kind: "toolarge", size: 9, limit: 5 }],
    [
      "a text without its content",
      { kind: "text", text: "one", size: 3, mtime: 4 },
      {
        kind: "error",
        message: expect.stringMatching(/^Could not open a\.txt — fs_read_file: the back end's reply does not have the expected shape \(reply\.content/),
      },
    ],
    ["no answer at all", null, { kind: "error", message: expect.stringContaining("fs_read_file: the back end's reply does not have the expected shape") }],
  ])("%s", async (_, reply, state) => {
    const bridge = installHostBridge({ answers: { fs_read_file: reply } });
    try {
      const doc = new DocumentSession("/w/a.txt");
      expect(await doc.load()).toEqual(state);
      expect(bridge.last()?.args).toMatchObject({ path: "/w/a.txt", force: false });
    } finally {
      bridge.remove();
    }
  });

  test("a save whose reply is not a time fails and keeps the known time", async () => {
    const bridge = installHostBridge({
      answers: { fs_read_file: textFile("a\n", 4), fs_stat: { size: 2, mtime: 4, kind: "file" }, fs_write_file: { mtime: 5 } },
    });
    try {
      const doc = new DocumentSession("/w/a.txt");
      await doc.load();
      await expect(doc.save("b\n")).rejects.toThrow(/^fs_write_file: the back end's reply does not have the expected shape/);
      expect(doc.knownMtime).toBe(4);
      expect(doc.savedText).toBe("a\n");
    } finally {
      bridge.remove();
    }
  });
});

describe("external formatters", () => {
  const prettier = { kind: "builtin" as const, formatter: { id: "prettier", label: "Prettier", command: "prettier --write", languages: ["js"] } };

  test("run in the file's folder with the time limit; the formatted text comes back", async () => {
    const fs = memoryFiles({ "/w/src/a.js": "x=1" });
    const doc = new DocumentSession("/w/src/a.js", fs.access);
    await doc.load();
    fs.answer({ exit_code: 0 });
    fs.touch("/w/src/a.js", "x = 1;\n");
    expect(await doc.runFormatter(prettier, "")).toEqual({ ok: true, text: "x = 1;\n" });
    expect(fs.runs).toEqual([{ command: "'prettier' '--write' '/w/src/a.js'", cwd: "/w/src", timeoutSecs: FORMAT_TIMEOUT_SECS }]);
  });

  test("a formatter still running at the limit is ended and reported", async () => {
    const fs = memoryFiles({ "/w/a.js": "x" });
    const doc = new DocumentSession("/w/a.js", fs.access);
    await doc.load();
    fs.answer({ detached: true, timed_out: true, handle: 7 });
    expect(await doc.runFormatter(prettier, "")).toEqual({ ok: false, message: "prettier timed out" });
    expect(fs.killed).toEqual([7]);
  });

  test("a refused command runs nothing", async () => {
    const fs = memoryFiles({ "/w/a.js": "x" });
    const doc = new DocumentSession("/w/a.js", fs.access);
    const made = await doc.runFormatter({ kind: "extension", formatter: { id: "fx", label: "fx", command: "fx-fmt; rm x", languages: ["js"] } }, "");
    expect(made.ok).toBe(false);
    expect(fs.runs).toEqual([]);
  });

  test("in a real shell the file name stays one argument and runs nothing", () => {
    const dir = mkdtempSync(join(tmpdir(), "fmt-"));
    const log = join(dir, "log");
    const tool = join(dir, "fx-fmt");
    writeFileSync(tool, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`);
    chmodSync(tool, 0o755);
    for (const name of ["x;touch p1;.js", "$(touch p2).js", "it's `touch p3`.js"]) {
      const path = join(dir, name);
      const made = formatCommand({ kind: "extension", formatter: { id: "fx", label: "fx", command: "fx-fmt --w", languages: ["js"] } }, path);
      if (!made.ok) throw new Error(made.reason);
      execFileSync("/bin/sh", ["-c", made.command], { cwd: dir, env: { PATH: `${dir}:/usr/bin:/bin` } });
    }
    expect(readFileSync(log, "utf8").split("\n").filter(Boolean)).toEqual([
      "--w",
      join(dir, "x;touch p1;.js"),
      "--w",
      join(dir, "$(touch p2).js"),
      "--w",
      join(dir, "it's `touch p3`.js"),
    ]);
    for (const p of ["p1", "p2", "p3"]) expect(existsSync(join(dir, p))).toBe(false);
  });
});
