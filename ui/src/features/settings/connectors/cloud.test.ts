import { afterEach, describe, expect, test, vi } from "vitest";

import { cloudCall, connectedIds, OFFLINE_TEXT, pollSignIn, type CloudClient } from "./cloud";

const answer = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const client = (fetch: CloudClient["fetch"]): CloudClient => ({ fetch, base: () => "https://api.test", token: () => "acct" });

afterEach(() => vi.useRealTimers());

describe("connector service calls", () => {
  test("sends the account token, JSON only with a body, to /v1 and the path", async () => {
    const fetch = vi.fn(async () => answer(200, { ok: 1 }));
    await expect(cloudCall(client(fetch), "POST", "/connectors/a%20b/key", { key: "k" })).resolves.toEqual({ ok: 1 });
    expect(fetch).toHaveBeenCalledWith("https://api.test/v1/connectors/a%20b/key", expect.objectContaining({ method: "POST", body: '{"key":"k"}' }));
    const init = (fetch.mock.calls[0] as unknown[])[1] as RequestInit;
    expect(init.headers).toEqual({ Authorization: "Bearer acct", "Content-Type": "application/json" });
  });

  test.each([
    [answer(400, { error: "bad key" }), "bad key"],
    [answer(400, { error: { message: "nested" } }), "nested"],
    [answer(500, { message: "plain" }), "plain"],
    [answer(502, "oops"), "Request failed (HTTP 502)"],
    [answer(500, { error: "BETTER_AUTH_SECRET is not set" }), OFFLINE_TEXT],
    [answer(500, { message: "not for production environments" }), OFFLINE_TEXT],
  ])("a failure answer %# gives its text", async (res, text) => {
    await expect(
      cloudCall(
        client(async () => res),
        "GET",
        "/connectors",
      ),
    ).rejects.toThrow(text);
  });

  test("connections mark catalogue ids by provider and id when connected or keyed", () => {
    const ids = connectedIds([
      { id: "C1", provider: "GitHub", status: "connected" },
      { id: "slack", hasKey: true },
      { id: "x", provider: "linear", status: "pending" },
    ]);
    expect([...ids].sort()).toEqual(["c1", "github", "slack"]);
  });
});

describe("the browser sign-in's poll", () => {
  test("a pending request stops at 120 s; poll errors in between are ignored", async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    let n = 0;
    pollSignIn("Linear", async () => (++n % 2 ? { status: "pending" } : Promise.reject(new Error("net"))), done);
    await vi.advanceTimersByTimeAsync(118_000);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(done).toHaveBeenCalledWith({ message: "Sign-in timed out for Linear.", connected: false });
    const polls = n;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(n).toBe(polls);
  });

  test.each([
    [{ status: "connected" }, { message: "Connected Linear.", connected: true }],
    [{ status: "expired" }, { message: "Sign-in expired for Linear.", connected: false }],
    [
      { status: "failed", errorMessage: "denied" },
      { message: "denied", connected: false },
    ],
  ])("%o settles it", async (reply, outcome) => {
    vi.useFakeTimers();
    const done = vi.fn();
    pollSignIn("Linear", async () => reply, done);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(done).toHaveBeenCalledWith(outcome);
  });

  test("a stopped poll asks no more", async () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => ({ status: "pending" }));
    const stop = pollSignIn("Linear", check, () => {});
    await vi.advanceTimersByTimeAsync(4_000);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(check).toHaveBeenCalledTimes(2);
  });
});
