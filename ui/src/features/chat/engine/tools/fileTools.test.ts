// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { contentRevision } from "../../../../platform/ids";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { latestMutationTurn, resetMutationJournal } from "../journal/mutationJournal";
import { DesktopToolExecutor } from "./DesktopToolExecutor";
import { forgetRevisions } from "./editEngine";
import { binaryFile, guardsPass, textFile } from "../../../../platform/testing/replies";

let files: Record<string, string>;
let bridge: RecordingBridge;

beforeEach(() => {
  files = { "/p/a.ts": "one\r\ntwo\r\n", "/p/big.txt": Array.from({ length: 5000 }, (_, i) => `line ${i + 1}`).join("\n") };
  bridge = installHostBridge({
    answers: {
      ...guardsPass,
      fs_canonicalize: (a: Record<string, unknown>) => a.path,
      fs_read_file: (a: Record<string, unknown>) => ((a.path as string) in files ? textFile(files[a.path as string]!) : binaryFile()),
      fs_write_file: (a: Record<string, unknown>) => ((files[a.path as string] = a.content as string), 0),
      checkpoint_snapshot: "cp-1",
    },
  });
});
afterEach(() => {
  bridge.remove();
  forgetRevisions();
  resetMutationJournal();
});

const run = (tool: string, args: Record<string, unknown>) => DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", sessionId: "s1", callId: "c1" });

describe("read_file and edit_file", () => {
  it("reads 2,000 of 5,000 lines with the whole file's totals", async () => {
    const out = await run("read_file", { path: "big.txt" });
    const text = out.result as string;
    expect(text.split("\n\n…")[0].split("\n")).toHaveLength(2000);
    expect(
      text.endsWith(`\n\n… [truncated by Torvanel: 5000 lines / ${files["/p/big.txt"].length} chars total. Pass startLine/endLine to read further.]`),
    ).toBe(true);
    expect((await run("read_file", { path: "big.txt", startLine: 4999, endLine: 9000 })).result).toBe("line 4999\nline 5000");
  });

  it("refuses an edit of a file changed since it was read, even with the search text still there", async () => {
    await run("read_file", { path: "a.ts" });
    files["/p/a.ts"] = "one\r\ntwo\r\nthree\r\n";
    const out = await run("edit_file", { path: "a.ts", old_string: "two", new_string: "2" });
    expect(out.success).toBe(false);
    expect(out.error).toBe("EDIT_CONFLICT: /p/a.ts changed since it was read. Re-read the file, then retry the edit.");
    expect(JSON.parse(out.result as string)).toMatchObject({ status: "conflict", path: "/p/a.ts", reason: "FILE_CHANGED_SINCE_READ", matches: 0 });
    expect(files["/p/a.ts"]).toBe("one\r\ntwo\r\nthree\r\n");
  });

  it("edits a CR LF file from an LF search, takes a checkpoint first and journals the change", async () => {
    await run("read_file", { path: "a.ts" });
    const out = await run("edit_file", { path: "a.ts", searchContent: "one\ntwo", replaceContent: "uno\ndos" });
    expect(JSON.parse(out.result as string)).toMatchObject({ status: "applied", strategy: "normalized", diff: "@@ -1,2 +1,2 @@\n-one\n-two\n+uno\n+dos" });
    expect(files["/p/a.ts"]).toBe("uno\r\ndos\r\n");
    const order = bridge.calls
      .filter((c) => c.command === "checkpoint_snapshot" || (c.command === "fs_write_file" && c.args.path === "/p/a.ts"))
      .map((c) => c.command);
    expect(order).toEqual(["checkpoint_snapshot", "fs_write_file"]);
    expect(latestMutationTurn("s1")?.mutations).toMatchObject([
      { absPath: "/p/a.ts", relPath: "a.ts", kind: "modified", checkpointId: "cp-1", beforeContent: "one\r\ntwo\r\n" },
    ]);
    // The write remembered the new revision, so a second edit needs no re-read.
    expect((await run("edit_file", { path: "a.ts", searchContent: "dos", replaceContent: "two" })).success).toBe(true);
  });

  it.each([
    [{ path: "a.ts", searchContent: "" }, "searchContent cannot be empty"],
    [{ path: "gone.bin", searchContent: "x" }, "Unable to edit file: kind=binary"],
    [{ path: "../x.ts", searchContent: "x" }, 'PATH_ESCAPES_WORKSPACE: "../x.ts" resolves outside the workspace root — refused.'],
    [{ path: "/p/.env", searchContent: "x" }, /^Refused:/],
  ])("edit_file %j fails: %s", async (args, error) => {
    const out = await run("edit_file", args);
    expect(out.success).toBe(false);
    if (typeof error === "string") expect(out.error).toBe(error);
    else expect(out.error).toMatch(error);
  });
});

describe("write_file", () => {
  beforeEach(() => {
    bridge.answers.fs_read_file = (a: Record<string, unknown>) => {
      if (!((a.path as string) in files)) throw new Error("No such file or directory (os error 2)");
      return textFile(files[a.path as string]!);
    };
  });

  it("creates a new file without a checkpoint and journals it as created", async () => {
    expect(await run("write_file", { filePath: "src/new.ts", content: "export {};\n" })).toEqual({
      success: true,
      result: "Successfully wrote 11 characters to src/new.ts",
    });
    expect(files["/p/src/new.ts"]).toBe("export {};\n");
    expect(bridge.calls.some((c) => c.command === "checkpoint_snapshot")).toBe(false);
    expect(latestMutationTurn("s1")?.mutations).toMatchObject([{ absPath: "/p/src/new.ts", relPath: "src/new.ts", kind: "created" }]);
  });

  it("checkpoints an existing file before replacing it, and an edit after it needs no re-read", async () => {
    expect((await run("write_file", { path: "/p/a.ts", content: "fresh\n" })).result).toBe("Successfully wrote 6 characters to /p/a.ts");
    const order = bridge.calls
      .filter((c) => c.command === "checkpoint_snapshot" || (c.command === "fs_write_file" && c.args.path === "/p/a.ts"))
      .map((c) => c.command);
    expect(order).toEqual(["checkpoint_snapshot", "fs_write_file"]);
    expect(bridge.calls.find((c) => c.command === "checkpoint_snapshot")?.args).toMatchObject({ sessionId: "s1", paths: ["/p/a.ts"] });
    expect(latestMutationTurn("s1")?.mutations).toMatchObject([
      { kind: "modified", checkpointId: "cp-1", beforeContent: "one\r\ntwo\r\n", beforeRevision: contentRevision("one\r\ntwo\r\n") },
    ]);
    expect((await run("edit_file", { path: "a.ts", searchContent: "fresh", replaceContent: "stale" })).success).toBe(true);
  });

  it.each([
    [{ path: "a.ts" }, 'Missing required argument: "content"'],
    [{ path: "../a.ts", content: "x" }, 'PATH_ESCAPES_WORKSPACE: "../a.ts" resolves outside the workspace root — refused.'],
    [{ path: ".env", content: "x" }, /^Refused:/],
    // A new file under a project link to a key folder lands in that folder: refused by where it lands.
    [{ path: "keys/config", content: "x" }, "Refused: path is inside a protected directory (.ssh)."],
  ])("write_file %j is refused: %s", async (args, error) => {
    bridge.answers.fs_canonicalize = (a: Record<string, unknown>) => {
      if (a.path === "/p/keys") return "/home/u/.ssh";
      if (!((a.path as string) in files) && a.path !== "/p") throw new Error("No such file or directory (os error 2)");
      return a.path;
    };
    const out = await run("write_file", args);
    expect(out.success).toBe(false);
    if (typeof error === "string") expect(out.error).toBe(error);
    else expect(out.error).toMatch(error);
    expect(bridge.calls.some((c) => c.command === "fs_write_file")).toBe(false);
  });
  // The back end's guards answer a verdict rather than an error: a refusal stops the tool.
  it.each([
    ["harness_check_readable", "read_file", { path: "a.ts" }],
    ["harness_check_writable", "write_file", { path: "a.ts", content: "x" }],
  ])("a refusal from %s stops %s with its reason", async (check, tool, args) => {
    bridge.answers[check] = (a: Record<string, unknown>) => ({ ok: false, reason: `no access to ${String(a.path)}` });
    expect(await run(tool, args)).toMatchObject({ success: false, error: "no access to /p/a.ts" });
    expect(bridge.calls.some((c) => c.command === "fs_write_file")).toBe(false);
  });
});
