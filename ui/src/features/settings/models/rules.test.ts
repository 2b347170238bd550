import { describe, expect, test } from "vitest";

import type { CustomEndpoint } from "../../../platform/settings/schema";
import { defaultSettings } from "../../../platform/settings/schema";
import { emptyApiKeys } from "../../chat";
import {
  aiCompleteShortcut,
  autocompleteChoice,
  autocompleteGroups,
  currentAutocompleteEntry,
  isConfigured,
  keyProblem,
  maskKey,
  parseContextLimit,
  removeEndpoint,
} from "./rules";
import { usageLine, usageTotals } from "./usage";

const endpoint = (id: string, o: Partial<CustomEndpoint> = {}): CustomEndpoint => ({
  id,
  name: "",
  baseURL: "http://127.0.0.1:9/v1",
  modelId: `m-${id}`,
  contextLimit: 128000,
  ...o,
});

describe("keys", () => {
  test.each([
    ["abcdef", "••••••"],
    ["abcdefgh", "••••••••"],
    ["sk-abcdefghijklmnopq", "sk-a••••••••nopq"],
    ["", ""],
  ])("%j is shown as %j", (key, shown) => expect(maskKey(key)).toBe(shown));

  test.each([
    ["anthropic", "sk-live-123", 'Anthropic keys start with "sk-ant-".'],
    ["groq", "  ", "Enter your API key."],
    ["groq", " gsk_123 ", null],
    ["mistral", "anything", null],
  ])("a %s key %j: %j", (provider, key, problem) => expect(keyProblem(provider, key)).toBe(problem));
});

describe("providers and autocomplete", () => {
  const s = { ...defaultSettings(), ollamaModelId: "qwen2.5-coder:7b", customEndpoints: [endpoint("aa11"), endpoint("bb22", { modelId: "" })] };

  test.each([
    ["openrouter", { openrouter: "sk-or-1" }, { openrouterModelId: "" }, false],
    ["openrouter", { openrouter: "sk-or-1" }, { openrouterModelId: "x/y" }, true],
    ["ollama", {}, { ollamaModelId: " " }, false],
    ["torvanel", { torvanel: "tok" }, {}, false],
    ["openai-compatible", {}, { openaiCompatibleBaseURL: "http://h/v1", openaiCompatibleModelId: "m" }, true],
    ["deepseek", { deepseek: "sk-1" }, {}, true],
  ])("%s configured: %#", (provider, keys, over, configured) => {
    expect(isConfigured(provider, { ...emptyApiKeys(), ...keys }, { ...defaultSettings(), ...over })).toBe(configured);
  });

  test("an Ollama choice stores the provider and no model id; keyed and endpoint choices keep theirs", () => {
    const groups = autocompleteGroups(emptyApiKeys(), s);
    const ollama = groups.find((g) => g.provider === "ollama")!;
    expect(ollama.connected).toBe(true);
    expect(autocompleteChoice(ollama.entries[0])).toEqual({ autocompleteProvider: "ollama", autocompleteModelId: "" });
    const cerebras = groups.find((g) => g.provider === "cerebras")!;
    expect(cerebras.connected).toBe(false);
    expect(autocompleteChoice(cerebras.entries[0])).toEqual({ autocompleteProvider: "cerebras", autocompleteModelId: cerebras.entries[0].id });
    // Only the endpoint with both a base URL and a model is offered.
    const compat = groups.find((g) => g.provider === "openai-compatible")!;
    expect(compat.entries.map((e) => e.id)).toEqual(["compat-aa11"]);
    expect(autocompleteChoice(compat.entries[0])).toEqual({ autocompleteProvider: "openai-compatible", autocompleteModelId: "compat-aa11" });
    expect(currentAutocompleteEntry("openai-compatible", "compat-aa11", groups)?.id).toBe("compat-aa11");
    expect(currentAutocompleteEntry("ollama", "", groups)?.id).toBe("ollama-local");
  });

  test.each([
    [{}, false, "Alt\\"],
    [{}, true, "⌥\\"],
    [{ "editor.aiComplete": [{ key: "k", ctrl: true, shift: true }] }, false, "CtrlShiftK"],
    [{ "editor.aiComplete": [] }, false, "shortcut"],
    [{ "editor.save": [{ key: "s", ctrl: true }] }, false, "Alt\\"],
  ])("the manual trigger with bindings %j (mac %s) names %j", (shortcuts, mac, text) => {
    expect(aiCompleteShortcut(shortcuts, mac)).toBe(text);
  });
});

describe("custom endpoints", () => {
  test.each([
    ["999", null],
    ["1000", 1000],
    [" 64000 ", 64000],
    ["12.5k", null],
    ["", null],
  ])("a context limit of %j is %j", (text, limit) => expect(parseContextLimit(text)).toBe(limit));

  const prefs = {
    customEndpoints: [endpoint("aa11"), endpoint("bb22"), endpoint("cc33")],
    favoriteModelIds: ["gpt-5.6", "compat-aa11"],
    recentModelIds: ["compat-aa11", "compat-bb22"],
  };
  test.each([
    ["aa11", "compat-aa11", "compat-bb22"],
    ["aa11", "gpt-5.6", null],
  ])("removing %s while the chat is on %s selects %j", (id, selected, next) => {
    const r = removeEndpoint(id, prefs, selected, "torvanel-auto");
    expect(r.customEndpoints.map((e) => e.id)).toEqual(["bb22", "cc33"]);
    expect(r.favoriteModelIds).toEqual(["gpt-5.6"]);
    expect(r.recentModelIds).toEqual(["compat-bb22"]);
    expect(r.selectedModelId).toBe(next);
  });
  test("removing the last endpoint in use falls back to the default model", () => {
    const r = removeEndpoint("aa11", { ...prefs, customEndpoints: [endpoint("aa11")] }, "compat-aa11", "torvanel-auto");
    expect(r).toMatchObject({ customEndpoints: [], selectedModelId: "torvanel-auto" });
  });
});

describe("connected usage", () => {
  test("an external agent's turn counts for the agent only; tokens are input plus output", () => {
    const t = usageTotals([
      [
        { model: "acp:foo", provider: "openai-compatible", inputTokens: 10, outputTokens: 5, costUsd: 0 },
        { model: "gpt-5.6", provider: "openai", inputTokens: 1000, outputTokens: 234, costUsd: 0.5 },
      ],
      [{ model: "claude-opus", provider: "anthropic", inputTokens: 7 }],
    ]);
    expect(t.agents.get("foo")).toEqual({ turns: 1, tokens: 15, cost: 0 });
    expect(t.providers.has("openai-compatible")).toBe(false);
    expect(t.providers.get("anthropic")).toEqual({ turns: 1, tokens: 7, cost: 0 });
    expect(usageLine(t.all)).toBe("3 turns · 1,256 tok · $0.50");
  });
});
