import { expect, test } from "vitest";

import { callSettings } from "./request";

test.each([
  // provider, model, output limit, temperature, provider options
  ["openai", "gpt-5.6", 1024, undefined, { openai: { reasoningEffort: "low" } }],
  ["anthropic", "claude-sonnet-5", 1024, undefined, { anthropic: { effort: "low" } }],
  ["groq", "openai/gpt-oss-20b", 1024, 0.1, { groq: { reasoningEffort: "low" } }],
  ["xai", "grok-4.20-reasoning", 1024, 0.1, { xai: { reasoningEffort: "low" } }],
  // A reasoning model of a provider without an effort option gets the room but no option.
  ["deepseek", "deepseek-reasoner", 1024, 0.1, undefined],
  ["groq", "llama-3.3-70b-versatile", 128, 0.1, undefined],
  ["ollama", "qwen3-coder", 128, 0.1, undefined],
])("%s %s", (provider, model, maxOutputTokens, temperature, providerOptions) => {
  const got = callSettings(provider, model);
  expect(got).toEqual({ maxOutputTokens, ...(temperature !== undefined && { temperature }), ...(providerOptions && { providerOptions }) });
});
