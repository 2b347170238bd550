import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { modelRelay, relayTarget } from "./modelRelay";

// A local model server on loopback that answers by path: JSON, a 500, or text that is not JSON.
let server: Server;
let base = "";
const bodies: unknown[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => {
      bodies.push(JSON.parse(raw || "null"));
      if (req.url === "/broken/chat/completions") return res.writeHead(500).end("upstream exploded");
      if (req.url === "/html/chat/completions") return res.writeHead(200).end("<html>");
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ choices: [{ message: { content: "hi" } }] }));
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

describe("__model_relay", () => {
  it.each([
    ["ollama:qwen3", {}, { base: "http://127.0.0.1:11434/v1", label: "Ollama", model: "ollama:qwen3" }],
    ["mlx-local", { mlxBaseURL: "http://h:1/v1", mlxModelId: "m" }, { base: "http://h:1/v1", label: "MLX", model: "m" }],
    ["gpt-x", {}, { base: "http://127.0.0.1:1234/v1", label: "LM Studio", model: "gpt-x" }],
    [
      "gpt-x",
      { openaiCompatibleBaseURL: "http://c/v1", openaiCompatibleModelId: "c1" },
      { base: "http://c/v1", label: "OpenAI-compatible endpoint", model: "c1" },
    ],
  ])("%s with %j goes to %j", (id, settings, target) => {
    expect(relayTarget(id, settings)).toEqual(target);
  });

  it("posts the request to the server's completions path and returns its body", async () => {
    const tools = [{ type: "function", function: { name: "f" } }];
    const out = await modelRelay(
      { model: "lmstudio:q", messages: [{ role: "user", content: "x" }], tools, max_tokens: 5 },
      { lmstudioBaseURL: `${base}/v1/` },
      fetch,
    );
    expect(out).toEqual({ success: true, result: { choices: [{ message: { content: "hi" } }] } });
    expect(bodies.at(-1)).toEqual({ model: "lmstudio:q", messages: [{ role: "user", content: "x" }], max_tokens: 5, tools, tool_choice: "auto" });
  });

  it.each([
    [{ model: " " }, {}, "Local model relay received no model id. Open Settings → Models."],
    [{ model: "lmstudio:q" }, { lmstudioBaseURL: "/broken" }, 'Local endpoint 500: "upstream exploded"'],
    [{ model: "lmstudio:q" }, { lmstudioBaseURL: "/html" }, 'Local endpoint 200: "<html>"'],
    [{ model: "lmstudio:q" }, { lmstudioBaseURL: "http://127.0.0.1:1/v1" }, /^Local endpoint unreachable: /],
  ])("%j at %j fails: %s", async (args, settings: { lmstudioBaseURL?: string }, error) => {
    const s = settings.lmstudioBaseURL?.startsWith("/") ? { lmstudioBaseURL: base + settings.lmstudioBaseURL } : settings;
    const out = await modelRelay(args, s, fetch);
    expect(out.success).toBe(false);
    if (typeof error === "string") expect(out.error).toBe(error);
    else expect(out.error).toMatch(error);
  });
});
