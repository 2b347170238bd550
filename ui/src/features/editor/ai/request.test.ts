import { afterEach, describe, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../platform/testing/hostBridge";
import { callSettings, refusesPath } from "./request";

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

describe("refusesPath", () => {
  let bridge: RecordingBridge;
  afterEach(() => bridge.remove());

  test("the back end's verdict decides what the page's own rule lets through", async () => {
    bridge = installHostBridge({
      answers: {
        harness_check_readable: (a: Record<string, unknown>) => (a.path === "/ws/notes" ? { ok: false, reason: "Refused: link to .env" } : { ok: true }),
      },
    });
    expect(await refusesPath("/ws/src/a.ts")).toBe(false);
    expect(await refusesPath("/ws/notes")).toBe(true);
    expect(bridge.calls.map((c) => c.args.path)).toEqual(["/ws/src/a.ts", "/ws/notes"]);
  });

  test("a check that fails refuses, and a name the page refuses is never asked about", async () => {
    bridge = installHostBridge({
      answers: {
        harness_check_readable: () => {
          throw new Error("gone");
        },
      },
    });
    expect(await refusesPath("/ws/src/a.ts")).toBe(true);
    expect(await refusesPath("/ws/.env")).toBe(true);
    expect(bridge.calls).toHaveLength(1);
  });
});
