import { describe, expect, test } from "vitest";

import { redactSecrets } from "./redact";

describe("secret redaction", () => {
  test.each([
    ["key sk-proj-abcdefghijklmnopqrstuvwx1234 end", "key <REDACTED:openai-key> end"],
    ["sk-ant-api03-abcdefghijklmnopqrstuvwxyz", "<REDACTED:anthropic-key>"],
    ["AKIAIOSFODNN7EXAMPLE", "<REDACTED:aws-access-key>"],
    ["ghp_abcdefghijklmnopqrstuvwxyz0123456789", "<REDACTED:github-token>"],
    ["github_pat_11ABCDEFG0123456789abcdefghij", "<REDACTED:github-pat>"],
    ["AIzaSyA1234567890abcdefghijklmnopqrstuv", "<REDACTED:google-api-key>"],
    ["xoxb-1234567890-abcdefghij", "<REDACTED:slack-token>"],
    ["sk_live_abcdefghijklmnop1234", "<REDACTED:stripe-key>"],
    ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N", "<REDACTED:jwt>"],
    ["Authorization: Bearer abcdefghijklmnopqrstuvwxyz", "Authorization: <REDACTED:bearer>"],
    ['DB_PASSWORD="hunter2" next', 'DB_PASSWORD="<REDACTED>" next'],
    ["client-secret: s3cr3t;rest", "client-secret: <REDACTED>;rest"],
    ["my api key is short: sk-1", "my api key is short: sk-1"],
  ])("%s", (input, output) => {
    expect(redactSecrets(input)).toBe(output);
  });
});
