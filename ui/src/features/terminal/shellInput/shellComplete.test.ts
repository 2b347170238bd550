import { afterEach, describe, expect, test } from "vitest";

import { native } from "../../../platform/native";
import { installHostBridge, type RecordingBridge } from "../../../platform/testing/hostBridge";
import { dirEntry } from "../../../platform/testing/replies";
import { BUILTIN_COMMANDS, completeShell, withUsedCommand, type CompleteDeps } from "./shellComplete";

const at = (text: string, deps: Partial<CompleteDeps> = {}, explicit = false) =>
  completeShell(text, text.length, explicit, { commandNames: [], cwd: null, readDir: async () => [], ...deps });
const labels = async (text: string, deps: Partial<CompleteDeps> = {}) => (await at(text, deps))?.options.map((o) => o.label) ?? null;

describe("command names where a command starts", () => {
  test.each([
    ["ls | gr", "gr"],
    ["a; g", "g"],
    ["(c", "c"],
    ["echo $(g", "g"],
    ["x && gi", "gi"],
    ["gi", "gi"],
  ])("%j completes command names starting with %j", async (text, word) => {
    const result = await at(text, { cwd: "/tmp" });
    expect(result?.from).toBe(text.length - word.length);
    const names = result!.options.filter((o) => o.kind === "command").map((o) => o.label);
    expect(names).toEqual(BUILTIN_COMMANDS.filter((n) => n.startsWith(word)));
  });

  test("history names replace the built-in list once there are any; keywords follow", async () => {
    expect(await labels("gi", { commandNames: ["gitk", "git", "grep"] })).toEqual(["gitk", "git"]);
    expect(await labels("fo", { commandNames: ["foo"] })).toEqual(["foo", "for"]);
  });

  test("an empty word completes only when asked for", async () => {
    expect(await at("")).toBeNull();
    expect((await at("", {}, true))?.options.length).toBeGreaterThan(50);
  });

  test("elsewhere, without a folder, other words of the line", async () => {
    expect(await labels("git gs go gone echo g")).toEqual(["git", "gs", "go", "gone"]);
    expect(await labels("echo g")).toEqual([]);
  });

  test("a submitted line puts its first word first, once", () => {
    expect(withUsedCommand(["ls", "git"], "  make -j4 ")).toEqual(["make", "ls", "git"]);
    expect(withUsedCommand(["ls", "git"], "git status")).toEqual(["ls", "git"]);
  });
});

describe("paths from fs_read_dir", () => {
  let bridge: RecordingBridge;
  afterEach(() => bridge.remove());
  const listing = [
    dirEntry("core.ts", "file"),
    dirEntry("components", "dir"),
    dirEntry("Config", "dir"),
    dirEntry("main.ts", "file"),
    dirEntry(".config", "dir"),
  ];
  const deps = { cwd: "/work/p", readDir: (path: string, showHidden: boolean) => native.readDir(path, { showHidden }) };

  test("src/co lists the folder's matches, folders first with a slash, replacing only the name", async () => {
    bridge = installHostBridge({ answers: { fs_read_dir: (a: Record<string, unknown>) => listing.filter((e) => a.showHidden || !e.name.startsWith(".")) } });
    const result = await at("cat src/co", deps);
    expect(result?.from).toBe("cat src/".length);
    expect(result?.options).toEqual([
      { label: "components/", kind: "folder" },
      { label: "Config/", kind: "folder" },
      { label: "core.ts", kind: "file" },
    ]);
    expect(bridge.last()?.args).toMatchObject({ path: "/work/p/src/", showHidden: false });
    await at("cat /etc/.c", deps);
    expect(bridge.last()?.args).toMatchObject({ path: "/etc/", showHidden: true });
  });

  test("~ folders give nothing; a failing listing gives no options", async () => {
    bridge = installHostBridge({
      answers: {
        fs_read_dir: () => {
          throw new Error("denied");
        },
      },
    });
    expect(await at("cat ~/x", deps)).toBeNull();
    expect(bridge.calls).toHaveLength(0);
    expect(await at("cat src/x", deps)).toBeNull();
  });
});
