import { describe, expect, test } from "vitest";

import { challengeOf, generatePkcePair } from "./pkce";

describe("PKCE pair", () => {
  test("the challenge of RFC 7636's appendix B verifier is its published value", async () => {
    expect(await challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  test("a fresh pair is unpadded base64url of the right lengths, its challenge derived from its verifier, and never repeats", async () => {
    const seen = new Set<string>();
    for (let i = 0; i < 20; i++) {
      const pair = await generatePkcePair();
      expect(pair.codeVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(pair.state).toMatch(/^[A-Za-z0-9_-]{32}$/);
      expect(pair.codeChallenge).toBe(await challengeOf(pair.codeVerifier));
      seen.add(pair.codeVerifier);
    }
    expect(seen.size).toBe(20);
  });
});
