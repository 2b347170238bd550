// @vitest-environment happy-dom
import { generateText } from "ai";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";

import { LOCAL_KEYS } from "../../../../platform/localState";
import { readSettings } from "../../../../platform/settings/schema";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { FakeHost, installFakeHost } from "../../../../platform/host/testing/fakeHost";
import { useChatStore } from "../store";
import { nextRecentModels, providerForModelId } from "../store/models";
import {
  contextLimitFor,
  KEY_PROVIDERS,
  localPresetForModel,
  MODEL_CATALOGUE,
  modelInfo,
  PROVIDERS,
  resolveLocalModelId,
  supportsReasoning,
  usableModelChoices,
} from "./catalogue";
import { loadModelClients } from "./clients";
import { buildConfiguredLanguageModel, buildLanguageModel, clearModelCache, encodeExtraHeaders } from "./factory";
import {
  deleteApiKey,
  emptyApiKeys,
  getAccountToken,
  keychainStatus,
  loadAccountToken,
  loadAllApiKeys,
  resetKeyState,
  saveApiKey,
  saveCustomEndpointKey,
  setAccountToken,
} from "./keys";
import { localProxyFetch } from "./proxyFetch";

let host: FakeHost;
beforeEach(() => {
  host = new FakeHost();
  installFakeHost(host);
  resetKeyState();
  clearModelCache();
  localStorage.clear();
});
afterEach(() => installFakeHost(undefined));

describe("the catalogue", () => {
  test("21 providers, 67 unique models, each provider known", () => {
    expect(PROVIDERS).toHaveLength(21);
    const ids = MODEL_CATALOGUE.map((e) => e.id);
    expect(new Set(ids).size).toBe(67);
    const providers = new Set(PROVIDERS.map((p) => p.id));
    expect(MODEL_CATALOGUE.every((e) => providers.has(e.provider))).toBe(true);
    expect(KEY_PROVIDERS.map((p) => p.id)).not.toContain("ollama");
  });

  test.each([
    ["ollama:llama3", "ollama"],
    ["lmstudio-local", "lmstudio"],
    ["MLX:phi", "mlx"],
    ["ollamax", null],
    ["gpt-5.6", null],
  ])("%s names the preset %s", (id, preset) => expect(localPresetForModel(id)).toBe(preset));

  test.each([
    ["compat-e1", 64000],
    ["compat-gone", 128000],
    ["openai-compatible-custom", 32000],
    ["gpt-5.6", 1050000],
    ["grok-4.5", 500000],
    ["torvanel-max", 200000],
    ["anything-else", 128000],
  ])("the context limit of %s is %d", (id, limit) => {
    const endpoints = [{ id: "e1", name: "E", baseURL: "http://x", modelId: "m", contextLimit: 64000 }];
    expect(contextLimitFor(id, { customEndpoints: endpoints, openaiCompatibleContextLimit: 32000 })).toBe(limit);
  });

  test("unknown ids are gateway models; reasoning by tag or id", () => {
    expect(modelInfo("kimi-k3")).toMatchObject({ provider: "torvanel", label: "kimi-k3", hint: "Cloud", supportsTemperature: false });
    expect(providerForModelId("compat-x")).toBe("openai-compatible");
    expect(supportsReasoning("gpt-4.1-mini")).toBe(false);
    expect(supportsReasoning("gpt-5.4-nano")).toBe(true); // by id
    expect(supportsReasoning("deepseek-reasoner")).toBe(true); // by tag
  });

  test("the settings' model choices keep only usable model ids", () => {
    const stored = { defaultModelId: "nope", favoriteModelIds: ["gpt-5.6", "nope", "ollama:qwen"], recentModelIds: [3, "grok-4.5"] };
    const s = readSettings(stored);
    expect(s.favoriteModelIds).toEqual(["gpt-5.6", "nope", "ollama:qwen"]);
    expect(usableModelChoices(s)).toEqual({ defaultModelId: "torvanel-auto", favoriteModelIds: ["gpt-5.6", "ollama:qwen"], recentModelIds: ["grok-4.5"] });
    expect(usableModelChoices(readSettings({ defaultModelId: "claude-sonnet-5" })).defaultModelId).toBe("claude-sonnet-5");
    const endpoint = { baseURL: "http://127.0.0.1:9/v1", modelId: "m" };
    const withEndpoint = readSettings({ customEndpoints: [{ id: "e1", name: "E", ...endpoint, contextLimit: 8000 }], defaultModelId: "compat-e1" });
    expect(usableModelChoices(withEndpoint).defaultModelId).toBe("compat-e1");
  });
});

describe("keys in the keyring", () => {
  test("save trims; blank keys and keyless providers fail; deletes ignore errors", async () => {
    await saveApiKey("openai", "  sk-1  ");
    expect(host.calls.at(-1)).toMatchObject({ command: "secrets_set", payload: { service: "Torvanel", account: "openai-api-key", password: "sk-1" } });
    await expect(saveApiKey("openai", "  ")).rejects.toThrow("API key is empty");
    await expect(saveApiKey("ollama", "x")).rejects.toThrow("ollama does not use an API key");
    await expect(saveCustomEndpointKey("e1", "")).rejects.toThrow("API key is empty");
    host.answers.secrets_delete = () => {
      throw "no such item";
    };
    await expect(deleteApiKey("openai")).resolves.toBeUndefined();
  });

  test("load-all fills answers in order and re-reads the first when nothing was found", async () => {
    host.answers.secrets_get_all = (p: Record<string, unknown>) => (p.accounts as string[]).map((a) => (a === "groq-api-key" ? "gsk_1" : null));
    const keys = await loadAllApiKeys();
    expect(keys.groq).toBe("gsk_1");
    expect(keys.openai).toBeNull();
    expect(host.commands()).toEqual(["secrets_get_all"]);
    host.answers.secrets_get_all = (p: Record<string, unknown>) => (p.accounts as string[]).map(() => null);
    host.answers.secrets_get = () => {
      throw "locked";
    };
    // the batch answers null where it could not read: a failing single read means no keyring
    await expect(loadAllApiKeys()).rejects.toThrow(/^Keychain unavailable: secrets_get\(torvanel_auth_token\): locked$/);
    expect(host.commands().slice(-1)).toEqual(["secrets_get"]);
    expect(keychainStatus()).toEqual({ available: false, lastError: "secrets_get(torvanel_auth_token): locked" });
  });

  test("no keyring at all: Keychain unavailable; one readable key is enough", async () => {
    host.answers.secrets_get_all = () => {
      throw "no bus";
    };
    host.answers.secrets_get = () => {
      throw "The name org.freedesktop.secrets was not provided";
    };
    await expect(loadAllApiKeys()).rejects.toThrow(/^Keychain unavailable: secrets_get\(cohere-api-key\): The name/);
    host.answers.secrets_get = (p: Record<string, unknown>) => {
      if (p.account === "xai-api-key") return "xai-1";
      throw "locked";
    };
    expect((await loadAllApiKeys()).xai).toBe("xai-1");
  });

  test("a local-storage token moves into the keyring, and stays put when the keyring fails", async () => {
    localStorage.setItem(LOCAL_KEYS.authToken, "tok-1");
    host.answers.secrets_get = () => {
      throw "no keyring";
    };
    expect(await loadAccountToken()).toBeNull();
    expect(localStorage.getItem(LOCAL_KEYS.authToken)).toBe("tok-1");
    expect(getAccountToken()).toBeNull(); // never read from local storage inside the host

    let stored: string | null = null;
    host.answers.secrets_get = () => stored;
    host.answers.secrets_set = (p: Record<string, unknown>) => void (stored = String(p.password));
    expect(await loadAccountToken()).toBe("tok-1");
    expect(stored).toBe("tok-1");
    expect(localStorage.getItem(LOCAL_KEYS.authToken)).toBeNull();
    expect(getAccountToken()).toBe("tok-1");
  });

  test("a failed keyring write keeps the local copy", async () => {
    localStorage.setItem(LOCAL_KEYS.token, "tok-2");
    host.answers.secrets_get = () => null;
    host.answers.secrets_set = () => {
      throw "write refused";
    };
    expect(await loadAccountToken()).toBeNull();
    expect(localStorage.getItem(LOCAL_KEYS.token)).toBe("tok-2");
  });
});

// Requests the AI SDK client makes, answered with one OpenAI-style completion.
function recordRequests() {
  const seen: Array<{ url: string; headers: Record<string, string>; body: Record<string, unknown> }> = [];
  const fetchStub = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    seen.push({
      url: String(input),
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: JSON.parse(String(init?.body ?? "{}")),
    });
    const reply = {
      id: "c1",
      object: "chat.completion",
      created: 1,
      model: "m",
      choices: [{ index: 0, message: { role: "assistant", content: "ok" }, finish_reason: "stop" }],
    };
    return new Response(JSON.stringify(reply), { status: 200, headers: { "Content-Type": "application/json" } });
  });
  vi.stubGlobal("fetch", fetchStub);
  return seen;
}

describe("the model factory", () => {
  beforeAll(() => loadModelClients());
  beforeEach(() => installFakeHost(undefined)); // plain fetch: the stub sees the requests
  afterEach(() => vi.unstubAllGlobals());

  test.each([
    ["ollama:llama3", { ollamaModelId: "qwen3" }, "qwen3"],
    ["ollama:llama3", {}, "ollama:llama3"],
    ["lmstudio-local", { lmstudioModelId: " coder " }, "coder"],
  ])("%s with %j sends the model %s to the local server", async (id, options, sent) => {
    const seen = recordRequests();
    await generateText({ model: buildConfiguredLanguageModel(id, emptyApiKeys(), options), prompt: "hi" });
    expect(seen[0].body.model).toBe(sent);
    expect(seen[0].url).toMatch(/^http:\/\/127\.0\.0\.1:(11434|1234)\/v1\/chat\/completions$/);
  });

  test.each([
    ["gpt-5.6", {}, "No API key configured for openai. Open Settings → AI to add one."],
    ["kimi-k3", {}, "No Torvanel account or API key found. Please sign in or add an API key in Settings → AI."],
    [
      "compat-x",
      { customEndpoints: [{ id: "x", name: "Box", baseURL: "http://10.1.1.1/v1", modelId: "", contextLimit: 1 }] },
      "Box: no model id set. Open Settings → Models.",
    ],
    ["compat-y", {}, "Custom endpoint not found: y"],
    ["openai-compatible-custom", {}, "OpenAI-compatible: no model id set. Open Settings → Models."],
    ["openrouter-custom", {}, /^OpenRouter: no model id set\./],
  ])("%s fails with its text", (id, options, text) => {
    expect(() => buildConfiguredLanguageModel(id, emptyApiKeys(), options)).toThrow(text);
  });

  test("a key-needing model without a key goes through the gateway when signed in; unknown ids report torvanel", async () => {
    setAccountToken("acct");
    const seen = recordRequests();
    const model = buildConfiguredLanguageModel("gpt-5.6", emptyApiKeys(), {
      extraHeaders: { "X-Who": "é", "X-Plain": "a b" },
      projectId: " p1 ",
      agentMeta: { agentId: "a", tier: "t" },
    });
    await generateText({ model, prompt: "hi" });
    expect(seen[0].url).toBe("https://api.torvanel.app/v1/chat/completions");
    expect(seen[0].headers).toMatchObject({
      authorization: "Bearer acct",
      "x-title": "Torvanel",
      "x-torvanel-project-id": "p1",
      "x-torvanel-agent": JSON.stringify({ agentId: "a", tier: "t" }),
      "x-who": "w6k=",
      "x-who-encoding": "b64-utf8",
      "x-plain": "a b",
    });
    const gateway = buildConfiguredLanguageModel("kimi-k3", emptyApiKeys()) as { provider: string; modelId: string };
    expect(gateway.provider.startsWith("torvanel")).toBe(true);
    expect(gateway.modelId).toBe("kimi-k3");
    expect(buildConfiguredLanguageModel("kimi-k3", emptyApiKeys())).toBe(gateway); // cached
  });

  test.each([
    ["gpt-5.6", "openai", /^openai\./],
    ["claude-sonnet-5", "anthropic", /^anthropic\./],
    ["grok-4.5", "xai", /^xai\./],
    ["command-r", "cohere", /^cohere\./],
    ["deepseek-v4-pro", "deepseek", /^deepseek\./],
    ["openrouter-custom", "openrouter", /^openrouter/],
  ])("%s with a %s key builds that provider's client", (id, provider, name) => {
    const model = buildConfiguredLanguageModel(id, { ...emptyApiKeys(), [provider]: "k" }, { openrouterModelId: "a/b" }) as { provider: string };
    expect(model.provider).toMatch(name);
  });

  test("extra headers: plain values as they are, others as base64 of UTF-8", () => {
    expect(encodeExtraHeaders({ A: "x", B: "é", C: "line\nbreak" })).toEqual({
      A: "x",
      B: "w6k=",
      "B-Encoding": "b64-utf8",
      C: "bGluZQpicmVhaw==",
      "C-Encoding": "b64-utf8",
    });
  });

  test("unsupported providers fail", () => {
    expect(() => buildLanguageModel("nope", { nope: "k" } as never, "m")).toThrow("Unsupported provider: nope");
  });
});

describe("the proxied fetch", () => {
  // Answers ai_http_stream by pushing `script` on the call's channel, then resolving.
  function streamWith(script: (push: (m: unknown) => void) => Promise<void> | void) {
    host.answers.ai_http_stream = async (p: Record<string, unknown>) => {
      const id = FakeHost.channelId(p.onEvent);
      await script((m) => host.push(id, m));
      return null;
    };
  }
  // Body pieces arrive as raw byte frames.
  const bytes = (text: string) => new TextEncoder().encode(text);

  test("sends URL, method, merged headers and body bytes; streams the answer in order", async () => {
    streamWith((push) => {
      push({ kind: "headers", status: 201, headers: { "content-type": "text/plain" } });
      push(bytes("hel"));
      push(bytes("lo é"));
      push({ kind: "end" });
    });
    const request = new Request("http://127.0.0.1:9/x", { method: "post", headers: { "X-A": "1", "x-b": "r" } });
    const response = await localProxyFetch(request, { headers: { "X-B": "i" }, body: "é" });
    expect(response.status).toBe(201);
    expect(response.headers.get("content-type")).toBe("text/plain");
    expect(await response.text()).toBe("hello é");
    const call = host.calls.find((c) => c.command === "ai_http_stream")!.payload as Record<string, unknown>;
    expect(call).toMatchObject({ url: "http://127.0.0.1:9/x", method: "POST", body: [0xc3, 0xa9], allowPrivateNetwork: true });
    const names = Object.entries(call.headers as Record<string, string>).map(([k, v]) => [k.toLowerCase(), v]);
    expect(Object.fromEntries(names)).toEqual({ "x-a": "1", "x-b": "i" });
  });

  test("a body frame reaches the reader as the very array the channel delivered", async () => {
    const frame = bytes("data: x\n\n");
    streamWith((push) => {
      push({ kind: "headers", status: 200, headers: {} });
      push(frame);
      push({ kind: "end" });
    });
    const reader = (await localProxyFetch("http://h/")).body!.getReader();
    expect((await reader.read()).value).toBe(frame);
    expect((await reader.read()).done).toBe(true);
  });

  test.each([
    ["https://api.torvanel.app/v1/x", true],
    ["https://cdn.torvanel.app/y", true],
    ["https://torvanel.app.evil.com/", false],
    ["http://127.0.0.1:9/", false],
  ])("Origin and HTTP-Referer for %s: %s", async (url, added) => {
    streamWith((push) => {
      push({ kind: "headers", status: 200, headers: {} });
      push({ kind: "end" });
    });
    await localProxyFetch(url, { headers: { origin: added ? undefined! : "x" } });
    const headers = (host.calls.at(-1)!.payload as { headers: Record<string, string> }).headers;
    expect("Origin" in headers).toBe(added);
    expect("HTTP-Referer" in headers).toBe(added);
  });

  test("an error before the headers fails the fetch, after them the stream", async () => {
    streamWith((push) => push({ kind: "error", message: "connect refused" }));
    await expect(localProxyFetch("http://h/")).rejects.toThrow("connect refused");
    streamWith((push) => {
      push({ kind: "headers", status: 200, headers: {} });
      push(bytes("a"));
      push({ kind: "error", message: "reset" });
    });
    const response = await localProxyFetch("http://h/");
    await expect(response.text()).rejects.toThrow("reset");
    host.answers.ai_http_stream = () => {
      throw "URL is not allowed";
    };
    await expect(localProxyFetch("http://h/")).rejects.toThrow("URL is not allowed");
  });

  test("aborts: at once, before the headers (the fetch) and after them (the stream)", async () => {
    const gone = new AbortController();
    gone.abort();
    await expect(localProxyFetch("http://h/", { signal: gone.signal })).rejects.toThrow("Request aborted");
    expect(host.commands()).not.toContain("ai_http_stream");

    let push!: (m: unknown) => void;
    host.answers.ai_http_stream = (p: Record<string, unknown>) => {
      const id = FakeHost.channelId(p.onEvent);
      push = (m) => host.push(id, m);
      return new Promise(() => {});
    };
    const before = new AbortController();
    const pending = localProxyFetch("http://h/", { signal: before.signal });
    await Promise.resolve();
    before.abort();
    await expect(pending).rejects.toThrow("Request aborted");
    push({ kind: "headers", status: 200, headers: {} }); // ignored after the abort

    const after = new AbortController();
    const started = localProxyFetch("http://h/", { signal: after.signal });
    await Promise.resolve();
    await Promise.resolve();
    push({ kind: "headers", status: 200, headers: {} });
    const response = await started;
    push(bytes("x"));
    after.abort();
    push(bytes("y"));
    await expect(response.text()).rejects.toThrow("Request aborted");
  });
});

describe("model selection", () => {
  test("recent models: newest first, at most five, the oldest pushed out", () => {
    expect(nextRecentModels("e", ["a", "b", "c", "d"])).toEqual(["e", "a", "b", "c", "d"]);
    expect(nextRecentModels("f", ["e", "a", "b", "c", "d"])).toEqual(["f", "e", "a", "b", "c"]);
    expect(nextRecentModels("b", ["a", "b"])).toEqual(["b", "a"]);
  });

  test("selecting writes the recent list only when it changed, and always the last model", () => {
    usePreferencesStore.setState({ recentModelIds: ["gpt-5.6", "grok-4.5"] });
    useChatStore.getState().setModelThinkingLevel("grok-4.5", "high");
    useChatStore.getState().setSelectedModelId("grok-4.5");
    expect(useChatStore.getState().thinkingLevel).toBe("high");
    expect(usePreferencesStore.getState().recentModelIds).toEqual(["grok-4.5", "gpt-5.6"]);
    expect(host.commands()).toContain("session_set_last_model");
    host.calls.length = 0;
    useChatStore.getState().setSelectedModelId("grok-4.5");
    expect(host.commands()).toEqual(["session_set_last_model"]);
  });

  test("the active key and key checks", () => {
    const s = useChatStore.getState();
    s.setApiKeys({ openai: "sk-1" });
    s.setCustomEndpointKey("e1", "ck");
    useChatStore.setState({ selectedModelId: "gpt-5.6" });
    expect(useChatStore.getState().getActiveProviderKey()).toBe("sk-1");
    useChatStore.setState({ selectedModelId: "compat-e1" });
    expect(useChatStore.getState().getActiveProviderKey()).toBe("ck");
    setAccountToken("acct");
    useChatStore.setState({ selectedModelId: "kimi-k3" });
    expect(useChatStore.getState().getActiveProviderKey()).toBe("acct");
    expect(s.hasKeyForModel("gpt-5.6")).toBe(true);
    expect(s.hasKeyForModel("claude-sonnet-5")).toBe(false);
    expect(s.hasKeyForModel("ollama-local")).toBe(true);
    expect(s.hasKeyForModel("compat-zz")).toBe(true);
    s.setModelMode("max");
    expect(localStorage.getItem(LOCAL_KEYS.modelMode)).toBe("max");
    expect(resolveLocalModelId("ollama-local", { ollamaModelId: "q" })).toBe("q");
  });
});
