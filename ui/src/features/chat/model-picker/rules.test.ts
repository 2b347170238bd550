import { describe, expect, test } from "vitest";

import {
  choose,
  effortLabelOf,
  groupByProvider,
  levelForKey,
  levelLabel,
  levelPosition,
  nearestLevel,
  pickerEntries,
  providerOf,
  shownValue,
  SLIDER_LEVELS,
  sliderTexts,
  type ModelChoiceState,
} from "./rules";

describe("what the picker shows", () => {
  test("a session's model outlives a global switch to auto", () => {
    const state: ModelChoiceState = { modelMode: "specific", selectedModelId: "claude-x", sessionModel: {} };
    const set = {
      setModelMode: (m: ModelChoiceState["modelMode"]) => (state.modelMode = m),
      setSelectedModelId: (id: string) => (state.selectedModelId = id),
      setSessionModel: (s: string, id: string) => (state.sessionModel = { ...state.sessionModel, [s]: id }),
    };
    choose("gpt-6-luna", "s1", set);
    expect([shownValue(state, "s1"), state.modelMode, state.selectedModelId]).toEqual(["gpt-6-luna", "specific", "gpt-6-luna"]);
    set.setModelMode("auto"); // from elsewhere, e.g. /model auto in another chat
    expect(shownValue(state, "s1")).toBe("gpt-6-luna");
    expect(shownValue(state, "s2")).toBe("auto");
    choose("max", "s1", set);
    expect([shownValue(state, "s1"), state.modelMode]).toEqual(["max", "max"]);
    expect(shownValue({ ...state, sessionModel: {}, modelMode: "specific" }, null)).toBe(state.selectedModelId);
  });
});

describe("entries and groups", () => {
  test("registry models after Auto and Max, without them and repeats; the built-in list when empty", () => {
    const list = pickerEntries([
      { id: "auto", label: "x" },
      { id: "o3-mini", label: "o3 mini" },
      { id: "o3-mini", label: "again" },
      { id: "acme-1", label: "Acme" },
      { id: "claude-q", label: "Q" },
    ]);
    expect(list.map((e) => e.id)).toEqual(["auto", "max", "o3-mini", "acme-1", "claude-q"]);
    expect(groupByProvider(list).map((g) => [g.provider, g.entries.map((e) => e.id)])).toEqual([
      ["OpenAI", ["o3-mini"]],
      ["Anthropic", ["claude-q"]],
      ["Other", ["acme-1"]],
    ]);
    const builtIn = pickerEntries([]);
    expect(builtIn).toHaveLength(22);
    expect(groupByProvider(builtIn).map((g) => g.provider)).toEqual(["OpenAI", "Anthropic", "Google", "DeepSeek", "Moonshot", "Xiaomi", "MiniMax", "Z.ai"]);
  });
  test.each([
    ["O4-preview", "OpenAI"],
    ["gpt-x", "OpenAI"],
    ["kimi-k9", "Moonshot"],
    ["GLM-9", "Z.ai"],
    ["llama-3", "Other"],
  ])("%s is grouped under %s", (id, provider) => {
    expect(providerOf({ id, label: id })).toBe(provider);
  });
  test("an entry's own provider wins over its prefix", () => {
    expect(providerOf({ id: "gpt-oss", label: "x", provider: "Groq" })).toBe("Groq");
  });
});

describe("effort", () => {
  test("keys move and End commits the last level, Ultracode", () => {
    const n = SLIDER_LEVELS.length;
    expect(
      [
        ["ArrowRight", 2],
        ["ArrowUp", 6],
        ["ArrowLeft", 0],
        ["ArrowDown", 3],
        ["Home", 4],
        ["PageDown", 4],
        ["PageUp", 1],
        ["x", 1],
      ].map(([k, i]) => levelForKey(k as string, i as number, n)),
    ).toEqual([3, 6, 0, 2, 0, 0, 6, null]);
    expect(levelLabel(SLIDER_LEVELS[levelForKey("End", 0, n)!])).toBe("Ultracode");
  });
  test("German labels for de-AT, English otherwise", () => {
    expect([levelLabel("low", "de-AT"), levelLabel("medium", "de"), levelLabel("default", "DE-de"), levelLabel("xhigh", "de-AT")]).toEqual([
      "Niedrig",
      "Mittel",
      "Standard",
      "Extra",
    ]);
    expect(sliderTexts("de-AT")).toMatchObject({ effort: "Aufwand", faster: "Schneller", smarter: "Intelligenter", modelDefault: "Modellstandard" });
    expect(sliderTexts("en-US").about).toBe("About effort");
    expect(levelLabel("low", "fr")).toBe("Low");
  });
  test("a model's label: its stored level, Default otherwise", () => {
    expect([effortLabelOf({ m: "xhigh" }, "m"), effortLabelOf({ m: "default" }, "m"), effortLabelOf({}, "m")]).toEqual(["Extra", "Default", "Default"]);
  });
  test("positions on the track and the nearest level", () => {
    expect([levelPosition(0, 7, 316), levelPosition(6, 7, 316), levelPosition(3, 7, 316)]).toEqual([8, 308, 158]);
    expect([nearestLevel(0, 7, 316), nearestLevel(150, 7, 316), nearestLevel(999, 7, 316)]).toEqual([0, 3, 6]);
  });
});
