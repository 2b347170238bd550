import { describe, expect, test } from "vitest";

import { buildHandoffPrompt, DEFAULT_PROVIDER_ERROR, formatProviderError, isPlatformLimitError, retryDecision } from "./providerErrors";

describe("formatProviderError", () => {
  const cyclic: Record<string, unknown> = { message: "outer" };
  cyclic.cause = cyclic;
  const apiError = Object.assign(new Error("Bad request"), {
    responseBody: JSON.stringify({ error: { code: "invalid_api_key", message: "Incorrect key" } }),
  });
  test.each([
    ["a nested responseBody", apiError, "Authentication failed: Incorrect key"],
    ["a bearer token", { message: "header Authorization: Bearer abc.def was refused" }, "header Authorization: Bearer [redacted] was refused"],
    ["an OpenAI project key", "bad key sk-proj-abcdEFGH1234_xyz given", "bad key [redacted] given"],
    [
      "keys of each provider",
      "sk-ant-api03-abcdefgh xai-12345678 gsk_abcdefgh AIzaSyA1234567890abcdefghij sk-short",
      "[redacted] [redacted] [redacted] [redacted] sk-short",
    ],
    ["a retry wrapper", { message: "AI_RetryError: Failed after 3 attempts. Last error:   Overloaded  " }, "Overloaded"],
    ["the inner code wins", { code: "outer", error: { code: "rate_limit_error", message: "slow down" } }, "Rate limit reached: slow down"],
    ["the outer code when the inner has none", { code: "insufficient_quota", body: '{"message":"no credit"}' }, "Quota exceeded: no credit"],
    ["a model message without a code", { message: "The model gpt-x was not found" }, "Model unavailable: The model gpt-x was not found"],
    ["unparsable JSON text is the message", "{not json", "{not json"],
    ["nothing to show", { foo: 1 }, DEFAULT_PROVIDER_ERROR],
    ["blank after cleaning", "   ", DEFAULT_PROVIDER_ERROR],
    ["a cyclic cause ends", cyclic, "outer"],
  ])("%s", (_name, error, text) => expect(formatProviderError(error)).toBe(text));

  test("a long message is cut to 797 characters and three dots; white space runs become one blank", () => {
    const shown = formatProviderError("x".repeat(900));
    expect(shown).toBe("x".repeat(797) + "...");
    expect(formatProviderError("a \n\t b")).toBe("a b");
  });

  test("the search stops at depth 5", () => {
    let deep: unknown = { message: "deep" };
    for (let i = 0; i < 8; i++) deep = { error: deep };
    expect(formatProviderError(deep)).toBe(DEFAULT_PROVIDER_ERROR);
  });
});

describe("hand-off prompt", () => {
  const msg = (role: string, text: string) => ({ role, parts: [{ type: "text", text }] });
  test("twenty turns hand over the last twelve", () => {
    const messages = Array.from({ length: 20 }, (_, i) => msg(i % 2 ? "assistant" : "user", `turn ${i}`));
    const prompt = buildHandoffPrompt(messages, { agentLabel: "Reviewer" })!;
    expect(prompt.startsWith("You are taking over this thread (you are Reviewer). Earlier turns")).toBe(true);
    expect(prompt).not.toContain("turn 7\n");
    expect(prompt).toContain("User: turn 8\n\nAssistant: turn 9");
    expect(prompt.endsWith("Assistant: turn 19\n\nContinue from the last user message.")).toBe(true);
    expect(prompt.match(/^(User|Assistant): /gm)).toHaveLength(12);
  });
  test("tool-only turns give [tool x] lines, reasoning nothing, other roles System, long turns cut", () => {
    const prompt = buildHandoffPrompt([
      { role: "assistant", parts: [{ type: "tool-read_file" }, { type: "reasoning", text: "hmm" }, { type: "tool-grep_search" }] },
      { role: "system", parts: [{ type: "text", text: "y".repeat(1000) }] },
      { role: "user", parts: [{ type: "reasoning", text: "only" }] },
    ])!;
    expect(prompt).toContain("Assistant: [tool read_file]\n[tool grep_search]");
    expect(prompt).toContain("System: " + "y".repeat(892) + "…");
    expect(prompt).not.toContain("hmm");
    expect(buildHandoffPrompt([{ role: "user", parts: [] }])).toBeNull();
  });
});

describe("platform limit and retries", () => {
  test.each([
    ["a marker three levels down in cause", { message: "failed", cause: { cause: { cause: { message: "Durable Objects free tier limit" } } } }, true],
    ["duration near a limit word", "Exceeded allowed duration in Durable Objects", true],
    ["limit before duration", "quota hit for the request duration", true],
    ["a full stop in between", "duration was long. Your limit", false],
    ["an ordinary error", { message: "Overloaded", cause: { detail: "try later" } }, false],
  ])("%s", (_name, value, limited) => expect(isPlatformLimitError(value)).toBe(limited));

  test("a platform limit stops retries even when retryable; otherwise attempts count", () => {
    const deep = { cause: { cause: { cause: "service requests are temporarily blocked" } } };
    expect(retryDecision({ message: deep, retryable: true, attempt: 1 })).toEqual({ retry: false, platformLimit: true });
    expect(retryDecision({ message: "boom", retryable: true, attempt: 2 })).toEqual({ retry: true, platformLimit: false });
    expect(retryDecision({ message: "boom", retryable: true, attempt: 3 })).toEqual({ retry: false, platformLimit: false });
    expect(retryDecision({ message: "boom", retryable: false, attempt: 0 })).toEqual({ retry: false, platformLimit: false });
    const cyclic: Record<string, unknown> = {};
    cyclic.cause = cyclic;
    expect(isPlatformLimitError(cyclic)).toBe(false);
  });
});
