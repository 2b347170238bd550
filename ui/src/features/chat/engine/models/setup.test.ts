import { afterEach, describe, expect, test } from "vitest";

import { catalogueEntry, registerExtraModels } from "./catalogue";
import {
  capabilityList,
  hasComposer,
  initialModel,
  isUsableModel,
  keyringWarning,
  loadGatewayModels,
  parseGatewayModels,
  prettyModelLabel,
  type ModelContext,
} from "./setup";

const none: ModelContext = { apiKeys: {}, customEndpoints: [] };
const endpoint = { id: "e1", name: "Box", baseURL: "http://10.0.0.2/v1", modelId: "m", contextLimit: 8000 };

describe("which model a window may start on", () => {
  test.each([
    ["gpt-5.6", none, false],
    ["gpt-5.6", { ...none, apiKeys: { openai: "sk-1" } }, true],
    ["gpt-5.6", { ...none, apiKeys: { openai: "  " } }, false],
    // The product's own models take a key only optionally.
    ["torvanel-auto", none, true],
    ["compat-e1", none, false],
    ["compat-e1", { ...none, customEndpoints: [endpoint] }, true],
    ["ollama-local", none, false],
    ["ollama-local", { ...none, ollamaBaseURL: "http://127.0.0.1:11434/v1" }, true],
    ["ollama:qwen3", { ...none, ollamaBaseURL: "http://127.0.0.1:11434/v1" }, false],
    ["ollama:qwen3", { ...none, ollamaBaseURL: "http://127.0.0.1:11434/v1", ollamaModelId: "qwen3" }, true],
    ["openai-compatible-custom", { ...none, openaiCompatibleBaseURL: "http://x/v1" }, false],
    ["openai-compatible-custom", { ...none, openaiCompatibleBaseURL: "http://x/v1", openaiCompatibleModelId: "m" }, true],
    // An id nobody lists: the gateway may serve it with the account's key, or LM Studio.
    ["someone/new-model", none, false],
    ["someone/new-model", { ...none, apiKeys: { torvanel: "tvl_live_x" } }, true],
    ["someone/new-model", { ...none, lmstudioBaseURL: "http://127.0.0.1:1234/v1" }, true],
  ] as const)("%s with %j: %s", (id, c, usable) => expect(isUsableModel(id, c as ModelContext)).toBe(usable));

  test("a last model whose key was removed gives the default, and a specific mode becomes auto", () => {
    const id = "claude-sonnet-5";
    const withKey = { ...none, apiKeys: { anthropic: "sk-ant-1" } };
    expect(initialModel(id, "", "specific", withKey)).toEqual({ model: id, mode: null });
    expect(initialModel(id, "", "specific", none)).toEqual({ model: "torvanel-auto", mode: "auto" });
    expect(initialModel(id, "ollama-local", "max", none)).toEqual({ model: "ollama-local", mode: null });
    expect(initialModel(null, "  ", "auto", none)).toEqual({ model: "torvanel-auto", mode: null });
  });

  test.each([
    [none, false],
    [{ ...none, apiKeys: { openai: "sk-1" } }, true],
    [{ ...none, apiKeys: { torvanel: "tvl_live_1" } }, true],
    [{ ...none, apiKeys: { openai: "" } }, false],
    [{ ...none, ollamaBaseURL: "http://127.0.0.1:11434/v1" }, false],
    [{ ...none, ollamaBaseURL: "http://127.0.0.1:11434/v1", ollamaModelId: "qwen3" }, true],
    [{ ...none, openaiCompatibleBaseURL: "http://x/v1", openaiCompatibleModelId: "m" }, true],
    [{ ...none, customEndpoints: [{ ...endpoint, modelId: "" }] }, false],
    [{ ...none, customEndpoints: [endpoint] }, true],
  ] as const)("a composer with %j: %s", (c, yes) => expect(hasComposer(c as ModelContext)).toBe(yes));

  test("the keyring warning", () => {
    expect(keyringWarning({ available: true, lastError: null })).toBeNull();
    expect(keyringWarning({ available: false, lastError: "secrets_get(openai-api-key): no Secret Service" })).toBe(
      "AI keychain is unavailable (secrets_get(openai-api-key): no Secret Service). Provider keys could not be read — reconnect in Settings once the system keychain recovers.",
    );
    for (const raw of [
      "secrets_get(openai-api-key): Secret Service error: no desktop session bus is running",
      "secrets_get(openai-api-key): Secret Service error: /usr/bin/dbus-launch terminated abnormally with the following error: Autolaunch error: X11 initialization failed.",
      "secrets_get(openai-api-key): Secret Service error: Could not connect: No such file or directory",
    ])
      expect(keyringWarning({ available: false, lastError: raw })).toBe(
        "AI keychain is unavailable (no desktop session bus, so the system keychain cannot be reached). Provider keys could not be read — reconnect in Settings once the system keychain recovers.",
      );
  });
});

describe("the gateway's model list", () => {
  afterEach(() => registerExtraModels([]));

  test.each([
    ["deepseek-v3:free", "DeepSeek V3"],
    ["claude sonnet 4", "Claude Sonnet 4"],
    ["gpt_4o-mini", "GPT 4o Mini"],
    ["GLM-4.6:FREE", "GLM 4.6"],
    ["minimax m2 (beta)", "MiniMax M2 (beta)"],
    ["  ", "  "],
  ])("%j → %j", (raw, label) => expect(prettyModelLabel(raw)).toBe(label));

  test.each([
    [
      ["Text", "IMAGE", "text", "pdf"],
      ["text", "image"],
    ],
    [{ input: [" audio ", "video"] }, ["audio", "video"]],
    [["pdf"], undefined],
    ["text", undefined],
  ])("modalities %j → %j", (v, out) => expect(capabilityList(v, ["text", "image", "video", "audio"])).toEqual(out));

  test("entries: our own automatic ids are skipped, fields renamed, a body without data gives none", () => {
    expect(parseGatewayModels({ models: [] })).toEqual([]);
    expect(parseGatewayModels({ data: "x" })).toEqual([]);
    expect(
      parseGatewayModels({
        data: [
          { id: "torvanel-auto" },
          { id: "torvanel-max" },
          {
            id: "deepseek/deepseek-v3",
            display_name: "deepseek-v3:free",
            owned_by: "deepseek",
            is_free: true,
            context_window: 64000,
            reasoning_levels: ["High", "x"],
          },
          { id: "" },
          7,
        ],
      }),
    ).toEqual([
      { id: "deepseek/deepseek-v3", label: "DeepSeek V3", tier: "Model", provider: "deepseek", isFree: true, contextWindow: 64000, thinkingLevels: ["high"] },
    ]);
  });

  test("a loopback answer reaches the catalogue; a failure or a bad status gives none", async () => {
    const answer = (status: number, body: unknown) => (async () => new Response(JSON.stringify(body), { status })) as unknown as typeof fetch;
    const got = await loadGatewayModels("http://gw/v1", answer(200, { data: [{ id: "vendor/model-x", display_name: "model-x" }] }));
    expect(got.map((m) => m.id)).toEqual(["vendor/model-x"]);
    expect(catalogueEntry("vendor/model-x")).toMatchObject({ provider: "torvanel", label: "Model X", description: "Model X — Torvanel gateway registry." });
    expect(await loadGatewayModels("http://gw/v1", answer(500, { data: [{ id: "a" }] }))).toEqual([]);
    expect(await loadGatewayModels("http://gw/v1", (async () => Promise.reject(new Error("offline"))) as unknown as typeof fetch)).toEqual([]);
    expect(await loadGatewayModels("http://gw/v1", (async () => new Response("<html>")) as unknown as typeof fetch)).toEqual([]);
  });
});
