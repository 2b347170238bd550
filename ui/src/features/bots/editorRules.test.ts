import { describe, expect, test } from "vitest";

import { builtinDefault } from "./builtins";
import { editorOffers, editorTitle, faceColoursAtDefaults, fieldsToSave, formFor } from "./editorRules";
import { newBot } from "./model";

const torv = builtinDefault("builtin:torv")!;
const planner = builtinDefault("builtin:planner")!;
const custom = newBot({ name: "Dusk", role: "QA", permissionMode: "full", modelId: "gpt-x" }, "custom:d", 1);

describe("saving a new bot", () => {
  test("defaults: no permission mode for inherit, no avatar colours at their defaults, the first palette colour", () => {
    const form = formFor(null, "", 5, () => 0.5);
    expect(form).toMatchObject({ name: "", role: "", color: "#8D5EF2", permission: "inherit", enabled: true });
    const fields = fieldsToSave({ ...form, starterPrompts: " one \n\n two " }, form, "new");
    expect(fields).toMatchObject({
      name: "",
      role: "",
      permissionMode: null,
      modelId: null,
      avatarFaceColor: null,
      avatarVisorColor: null,
      starterPrompts: ["one", "two"],
    });
    // The look is drawn from the seed and stored.
    expect(fields.avatarExpression).toBeTruthy();
    // The store gives the blank name and role their defaults.
    expect(newBot(fields, "custom:n", 1)).toMatchObject({ name: "Custom Bot", role: "Custom Specialist", permissionMode: null });
  });

  test("colours the user changed are stored; case does not count as a change", () => {
    const form = formFor(null, "", 5);
    expect(fieldsToSave({ ...form, faceColor: "#f8f6ff", visorColor: "#112233" }, form, "new")).toMatchObject({
      avatarFaceColor: null,
      avatarVisorColor: "#112233",
    });
  });
});

test.each([
  ["both at their defaults", "#F8F6FF", "#0B0A12", true],
  ["defaults in other case, with spaces", " #f8f6ff", "#0b0a12 ", true],
  ["a changed face", "#112233", "#0B0A12", false],
  ["a changed visor", "#F8F6FF", "#112233", false],
])("the colours' Reset has something to undo: %s", (_, faceColor, visorColor, atDefaults) => {
  expect(faceColoursAtDefaults({ faceColor, visorColor })).toBe(atDefaults);
});

describe("saving an existing bot", () => {
  test.each([
    ["nothing changed", {}, {}],
    ["an emptied name and role keep the old ones", { name: " ", role: "", description: "new" }, { description: "new" }],
    ["inherit clears the permission mode", { permission: "inherit" as const }, { permissionMode: null }],
    ["an emptied model clears it", { modelId: "  " }, { modelId: null }],
    ["a changed role", { role: " Lead " }, { role: "Lead" }],
  ])("%s", (_name, change, expected) => {
    const opened = formFor(custom, "", 1);
    expect(fieldsToSave({ ...opened, ...change }, opened, custom.id)).toEqual(expected);
  });

  test("the default bot is never switched off from the editor", () => {
    const opened = formFor(torv, "", 1);
    expect(fieldsToSave({ ...opened, enabled: false }, opened, torv.id)).toEqual({});
  });
});

describe("what the editor offers", () => {
  test.each([
    ["new bot", null, false, { enableSwitch: true, resetDefaults: false, deleteBot: false }, "Create New Bot"],
    ["default bot", torv, false, { enableSwitch: false, resetDefaults: false, deleteBot: false }, "Torv"],
    ["untouched built-in", planner, false, { enableSwitch: true, resetDefaults: false, deleteBot: false }, "Planner"],
    ["customised built-in", planner, true, { enableSwitch: true, resetDefaults: true, deleteBot: false }, "Planner"],
    ["custom bot", custom, false, { enableSwitch: true, resetDefaults: false, deleteBot: true }, "Dusk"],
    ["custom bot without a name", { ...custom, name: "" }, false, { enableSwitch: true, resetDefaults: false, deleteBot: true }, "Configure Bot"],
  ])("%s", (_name, bot, customised, offers, title) => {
    expect(editorOffers(bot, customised)).toEqual(offers);
    expect(editorTitle(bot)).toBe(title);
  });
});
