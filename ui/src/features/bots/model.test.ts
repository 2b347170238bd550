import { describe, expect, test } from "vitest";

import { botRecord } from "../../platform/testing/replies";
import { builtinBots, builtinDefault } from "./builtins";
import { botLook } from "./look";
import { approvalFromPermission, badgeColours, botFromRecord, botPromptPrefix, isCustomised, newBot, patchOf, permissionFromApproval } from "./model";

describe("badge colours", () => {
  test.each([
    ["#38bdf8", "rgba(56, 189, 248, 0.14)", "rgba(56, 189, 248, 0.42)"],
    ["#abc", "rgba(141, 94, 242, 0.14)", "rgba(141, 94, 242, 0.42)"],
    ["38bdf8", "rgba(141, 94, 242, 0.14)", "rgba(141, 94, 242, 0.42)"],
    ["#GGGGGG", "rgba(141, 94, 242, 0.14)", "rgba(141, 94, 242, 0.42)"],
  ])("%s", (color, bg, border) => {
    expect(badgeColours(color)).toEqual({ badgeBg: bg, borderHover: border });
    expect(botFromRecord(botRecord("custom:x", { name: "X", color }))).toMatchObject({ badgeBg: bg, borderHover: border });
  });

  test("the shipped built-in copies are lighter than records read back", () => {
    const planner = builtinDefault("builtin:planner")!;
    expect(planner).toMatchObject({ badgeBg: "rgba(56, 189, 248, 0.12)", borderHover: "rgba(56, 189, 248, 0.4)" });
    expect(builtinBots().map((b) => b.id)).toEqual([
      "builtin:torv",
      "builtin:planner",
      "builtin:executor",
      "builtin:explorer",
      "builtin:auditor",
      "builtin:reviewer",
      "builtin:researcher",
    ]);
  });
});

describe("approval mode", () => {
  test.each([
    ["ask", "ask"],
    ["custom", "ask"],
    ["edits", "approve-safe"],
    ["auto", "approve-safe"],
    ["full", "full"],
    [undefined, null],
    ["bogus", null],
  ])("read %j → %j", (mode, expected) => expect(permissionFromApproval(mode)).toBe(expected));

  test.each([
    ["ask", "ask"],
    ["approve-safe", "auto"],
    ["full", "full"],
    [null, "ask"],
  ] as const)("write %j → %j", (mode, expected) => {
    expect(approvalFromPermission(mode)).toBe(expected);
    expect(patchOf({ permissionMode: mode }).approvalMode).toBe(expected);
  });

  test("a patch carries only what was set, a cleared model as null", () => {
    expect(patchOf({ name: "N", modelId: null })).toEqual({ name: "N", modelId: null });
  });
});

describe("new bot", () => {
  test("blank name and role take the defaults; texts and starter prompts are trimmed", () => {
    const bot = newBot({ name: "  ", role: "", description: " d ", starterPrompts: [" a ", "", "  "] }, "custom:1", 5);
    expect(bot).toMatchObject({
      name: "Custom Bot",
      role: "Custom Specialist",
      description: "d",
      iconId: "bot",
      color: "#8D5EF2",
      badgeBg: "rgba(141, 94, 242, 0.14)",
      permissionMode: null,
      modelId: null,
      teamEnabled: false,
      pinnedTab: false,
      enabled: true,
      builtin: false,
      starterPrompts: ["a"],
      createdAt: 5,
      updatedAt: 5,
    });
  });
});

describe("customised built-in", () => {
  const planner = builtinDefault("builtin:planner")!;
  test.each([
    ["untouched", {}, false],
    ["role", { role: "Other" }, true],
    ["memory", { memory: "x" }, true],
    ["starter prompts", { starterPrompts: planner.starterPrompts.slice(1) }, true],
    ["model only", { modelId: "gpt" }, false],
    ["enabled only", { enabled: false }, false],
  ])("%s", (_name, change, expected) => expect(isCustomised({ ...planner, ...change }, planner)).toBe(expected));
});

describe("look", () => {
  // Golden: FNV-1a of "Torv" is 3116174236.
  test("the seed picks every part; a given part wins", () => {
    expect(botLook({})).toEqual(botLook({ seed: "Torv" }));
    expect(botLook({ seed: "Torv" })).toEqual({ expression: "curious", headgear: "earpods", shell: "peach" });
    expect(botLook({ seed: "Torv", shell: "mint" })).toEqual({ expression: "curious", headgear: "earpods", shell: "mint" });
  });
});

describe("prompt prefix", () => {
  const bot = { id: "custom:a", name: "Dusk", role: "QA", description: "Finds bugs.", systemPrompt: "", memory: "" };
  const head =
    "# You are Dusk\nYou are **Dusk**, a persistent AI teammate (QA). Finds bugs.\nYour permanent thread id is `t1`.\n\n" +
    "## How you work\n- Communicate like a capable teammate: direct, concise, and focused on results rather than narrating every step.\n" +
    "- Report what you found, what you changed, and anything that needs the user's decision.";
  test.each([
    ["all empty", {}, "", head],
    ["no description", { description: "  " }, "", head.replace(" Finds bugs.", "")],
    [
      "instructions, memory and shared memory",
      { systemPrompt: " Be terse. ", memory: " likes tea \n" },
      " UTC+1 ",
      `${head}\n\n## Standing Instructions\nBe terse.\n\n<memory scope="bot:custom:a">\nlikes tea\n</memory>\n\n<shared-memory>\nUTC+1\n</shared-memory>`,
    ],
    ["shared memory only", { memory: "   " }, "stack: C++", `${head}\n\n<shared-memory>\nstack: C++\n</shared-memory>`],
  ])("%s", (_name, change, shared, expected) => expect(botPromptPrefix({ ...bot, ...change }, shared, "t1")).toBe(expected));
});
