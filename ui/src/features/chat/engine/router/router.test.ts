import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { setClock } from "../../../../platform/clock";
import { LOCAL_KEYS } from "../../../../platform/localState";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { catalogueEntry, MODEL_CATALOGUE, providerPrice } from "../models/catalogue";
import { emptyApiKeys, setAccountToken } from "../models/keys";
import { useChatStore } from "../store";
import {
  getByokEligibleModels,
  getNextBestModelExcluding,
  laneModelsFor,
  markRateLimited,
  resetRouter,
  selectAutoModel,
  selectAutoModelLocal,
  selectMaxModel,
  selectMaxModelLocal,
} from "./router";
import { scoredForm, scoreModel, WEIGHTS } from "./scoring";

let clock = 1_000_000;
const prefsAtStart = usePreferencesStore.getState();

beforeEach(() => {
  clock = 1_000_000;
  setClock({ now: () => clock });
  resetRouter();
  useChatStore.setState({ apiKeys: emptyApiKeys(), customEndpointKeys: {} });
  usePreferencesStore.setState({ ...prefsAtStart, customEndpoints: [] });
});
afterEach(() => setClock());

// Local storage of a plain page, for the API address override.
const local = new Map<string, string>();
Object.assign(globalThis, {
  localStorage: {
    getItem: (k: string) => local.get(k) ?? null,
    setItem: (k: string, v: string) => void local.set(k, String(v)),
    removeItem: (k: string) => void local.delete(k),
  },
});

const entry = (id: string) => catalogueEntry(id)!;

describe("router scores", () => {
  test.each([
    ["gpt-5.4-nano", "auto", 0.483],
    ["gpt-5.6", "auto", 0.3961],
    ["gpt-5.4-nano", "max", 0.5781],
    ["gpt-5.6", "max", 0.678],
  ] as const)("%s in mode %s scores %d", (id, mode, score) => {
    expect(scoreModel(scoredForm(id, entry(id).capabilities), WEIGHTS[mode]).toFixed(4)).toBe(score.toFixed(4));
  });

  test("auto picks the cheap nano, max the flagship; ties keep the earlier", () => {
    const pair = [entry("gpt-5.6"), entry("gpt-5.4-nano")];
    expect(selectAutoModelLocal(pair)).toBe("gpt-5.4-nano");
    expect(selectMaxModelLocal(pair)).toBe("gpt-5.6");
    expect(selectAutoModelLocal([entry("grok-4.5"), entry("grok-4.3")])).toBe("grok-4.5");
    expect(selectAutoModelLocal([])).toBe("torvanel-auto");
  });
});

describe("candidates", () => {
  test("only an OpenAI key gives the nine OpenAI models", () => {
    useChatStore.setState({ apiKeys: { ...emptyApiKeys(), openai: "sk-test" } });
    const ids = getByokEligibleModels().map((c) => c.id);
    expect(ids).toEqual(MODEL_CATALOGUE.filter((e) => e.provider === "openai").map((e) => e.id));
    expect(ids).toHaveLength(9);
    expect(MODEL_CATALOGUE).toHaveLength(67);
  });

  test("nothing usable gives the product's own models", () => {
    expect(getByokEligibleModels()).toEqual([]);
    expect(selectAutoModel()).toBe("torvanel-auto");
    expect(selectMaxModel()).toBe("torvanel-max");
  });

  test("a local server counts only with both its address and its model id", () => {
    usePreferencesStore.setState({ ollamaBaseURL: "http://127.0.0.1:11434/v1", ollamaModelId: "" });
    expect(getByokEligibleModels()).toEqual([]);
    usePreferencesStore.setState({ ollamaModelId: "qwen3" });
    expect(getByokEligibleModels().map((c) => c.id)).toEqual(["ollama-local"]);
    expect(selectAutoModel()).toBe("ollama-local");
  });

  test("a rate-limited endpoint takes every endpoint on its base out for five minutes", () => {
    usePreferencesStore.setState({
      lmstudioBaseURL: "",
      mlxBaseURL: "",
      ollamaBaseURL: "",
      customEndpoints: [
        { id: "a", name: "A", baseURL: "http://10.0.0.1:8000/v1", modelId: "m1", contextLimit: 1000 },
        { id: "b", name: "B", baseURL: "http://10.0.0.1:8000/v1/", modelId: "m2", contextLimit: 1000 },
        { id: "c", name: "C", baseURL: "http://10.0.0.2:8000/v1", modelId: "m3", contextLimit: 1000 },
      ],
    });
    markRateLimited("compat-a");
    expect(getByokEligibleModels().map((c) => c.id)).toEqual(["compat-c"]);
    clock += 300_000;
    expect(getByokEligibleModels().map((c) => c.id)).toEqual(["compat-c"]);
    clock += 1;
    expect(getByokEligibleModels().map((c) => c.id)).toEqual(["compat-a", "compat-b", "compat-c"]);
  });
});

describe("lanes", () => {
  test("specific has none; max lists only strong tool models, cheapest provider first, at most 8", () => {
    expect(laneModelsFor("specific")).toEqual([]);
    for (const mode of ["auto", "max"]) {
      const lanes = laneModelsFor(mode).map(entry);
      expect(lanes.length).toBeLessThanOrEqual(8);
      expect(lanes.every((e) => e.tags?.includes("tools"))).toBe(true);
      const prices = lanes.map((e) => providerPrice(e.provider).input + providerPrice(e.provider).output);
      expect([...prices].sort((a, b) => a - b)).toEqual(prices);
    }
    expect(
      laneModelsFor("max")
        .map(entry)
        .every((e) => e.capabilities.intelligence >= 4),
    ).toBe(true);
    // nous is free: its strongest tool model leads
    expect(laneModelsFor("max")[0]).toBe("stepfun/step-5-preview");
  });
});

describe("the cloud hint", () => {
  let server: ReturnType<typeof createServer>;
  let answer: (req: IncomingMessage, body: string) => { status: number; body: string };
  const seen: Array<{ auth?: string; body: Record<string, unknown> }> = [];

  beforeEach(async () => {
    seen.length = 0;
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        seen.push({ auth: req.headers.authorization, body: JSON.parse(body || "{}") });
        const out = req.url === "/v1/route-model" ? answer(req, body) : { status: 404, body: "" };
        res.writeHead(out.status, { "Content-Type": "application/json" });
        res.end(out.body);
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    const { port } = server.address() as AddressInfo;
    localStorage.setItem(LOCAL_KEYS.apiEndpoint, `http://127.0.0.1:${port}`);
    useChatStore.setState({ apiKeys: { ...emptyApiKeys(), openai: "sk-test" } });
    setAccountToken("account-token");
  });
  afterEach(async () => {
    setAccountToken(null);
    localStorage.removeItem(LOCAL_KEYS.apiEndpoint);
    await new Promise<void>((r) => server.close(() => r()));
  });

  // Until the stub has answered `count` requests and the page has read the answers.
  const answered = async (count = 1) => {
    for (let i = 0; i < 300 && seen.length < count; i++) await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => setTimeout(r, 50));
  };

  test("a hint is used for the same candidates within a minute", async () => {
    answer = () => ({ status: 200, body: JSON.stringify({ modelId: "gpt-5.5" }) });
    expect(selectAutoModel({ complexity: 0.9 })).toBe("gpt-5.4-nano"); // local pick while the hint is pending
    await answered();
    expect(seen[0].body).toMatchObject({ mode: "auto", inputs: { complexity: 0.9 } });
    expect(seen[0].auth).toBe("Bearer account-token");
    expect((seen[0].body.models as string[]).length).toBe(9);
    let picked = selectAutoModel();
    for (let i = 0; i < 100 && picked !== "gpt-5.5"; i++) {
      await new Promise((r) => setTimeout(r, 20));
      picked = selectAutoModel();
    }
    expect(picked).toBe("gpt-5.5");
    expect(selectMaxModel()).toBe("gpt-5.6-terra"); // another mode, another key: the local pick
    clock += 60_000;
    expect(selectAutoModel()).toBe("gpt-5.4-nano");
  });

  test.each([
    ["a failure status", () => ({ status: 500, body: "{}" })],
    ["no model id", () => ({ status: 200, body: "{}" })],
    ["a broken body", () => ({ status: 200, body: "not json" })],
  ])("%s falls back to the local pick", async (_what, reply) => {
    answer = reply;
    selectAutoModel();
    await answered();
    expect(selectAutoModel()).toBe("gpt-5.4-nano");
    expect(await getNextBestModelExcluding("gpt-5.4-nano", "auto")).not.toBe("gpt-5.4-nano");
  });

  test("without an account nothing goes to the cloud: the local pick answers", async () => {
    setAccountToken(null);
    answer = () => ({ status: 200, body: JSON.stringify({ modelId: "gpt-5.5" }) });
    expect(selectAutoModel()).toBe("gpt-5.4-nano");
    expect(await getNextBestModelExcluding("gpt-5.6", "max")).not.toBe("gpt-5.6");
    await new Promise((r) => setTimeout(r, 100));
    expect(selectAutoModel()).toBe("gpt-5.4-nano");
    expect(seen).toHaveLength(0);
  });

  test("the next best model asks with the excluded id and takes the hint", async () => {
    answer = () => ({ status: 200, body: JSON.stringify({ modelId: "gpt-5.3-codex" }) });
    expect(await getNextBestModelExcluding("gpt-5.6", "max")).toBe("gpt-5.3-codex");
    expect(seen.at(-1)!.body).toMatchObject({ mode: "max", excludeModelId: "gpt-5.6" });
    expect(seen.at(-1)!.body.models).not.toContain("gpt-5.6");
    useChatStore.setState({ apiKeys: emptyApiKeys() });
    expect(await getNextBestModelExcluding("gpt-5.6", "max")).toBeNull();
  });
});
