import { describe, expect, it } from "vitest";

import { addPattern, cacheSummary, clearedMessage, diagnosticBundle, formatSize, letterSpacingPoints, recordKey, redactSecrets, shownStepLimit } from "./rules";

const key = (k: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("behaviour page rules", () => {
  it.each([
    [75, 100],
    [0, 0],
    [200, 200],
    [-1, 100],
  ])("a stored step limit of %i shows as %i", (stored, shown) => {
    expect(shownStepLimit(stored)).toBe(shown);
  });

  it("adds a pattern once, trimmed, and never an empty one", () => {
    const once = addPattern([], "  Bash(git push *) ");
    expect(once).toEqual(["Bash(git push *)"]);
    expect(addPattern(once, "Bash(git push *)")).toEqual(once);
    expect(addPattern(once, "   ")).toEqual(once);
  });

  it.each([
    ["Ctrl+Shift+K", key("K", { ctrlKey: true, shiftKey: true }), { kind: "accept", binding: { key: "K", ctrl: true, shift: true } }],
    ["Ctrl+k as a capital", key("k", { ctrlKey: true }), { kind: "accept", binding: { key: "K", ctrl: true } }],
    ["K alone", key("k"), { kind: "ignore" }],
    ["Shift+F5", key("F5", { shiftKey: true }), { kind: "accept", binding: { key: "F5", shift: true } }],
    ["Shift+A", key("A", { shiftKey: true }), { kind: "ignore" }],
    ["a held modifier", key("Control", { ctrlKey: true }), { kind: "modifiers" }],
    ["Escape", key("Escape", { ctrlKey: true }), { kind: "cancel" }],
  ])("recording %s", (_name, event, step) => {
    expect(recordKey(event)).toEqual(step);
  });

  it("keeps letter spacing in tenths and hands the terminal points", () => {
    expect([0, 5, 10, 15].map(letterSpacingPoints)).toEqual([0, 0.5, 1, 1.5]);
  });

  it.each([
    [Number.NaN, "0 B"],
    [-5, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("size %d reads %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("words cache figures and clearing results with singular forms", () => {
    expect(cacheSummary({ bytes: 2048, repos: 1, pending: 0 })).toBe("2.0 KB across 1 workspace · no pending reviews");
    expect(cacheSummary({ bytes: 2048, repos: 3, pending: 2 })).toBe("2.0 KB across 3 workspaces · 2 pending reviews");
    expect(clearedMessage({ bytesReclaimed: 1024, removed: 2, preservedPending: 1 })).toBe("Cleared 1.0 KB from 2 workspaces. 1 pending review preserved.");
  });

  it("redacts provider keys, GitHub tokens and bearer tokens, and nothing else", () => {
    const text = "key sk-abcDEF123_-xyz token ghp_abcdefghij12 auth Bearer eyJ.x.y-z and sk-short ghp_short plain words";
    expect(redactSecrets(text)).toBe("key [REDACTED] token [REDACTED] auth [REDACTED] and sk-short ghp_short plain words");
  });

  it("builds the bundle as indented JSON, redacted only while redaction is on", () => {
    const facts = { desktop: true, nativeHarness: true, userAgent: "Agent Bearer x.y", mcpServerCount: 2, redactSecretsInLogs: true };
    const now = new Date("2026-01-02T03:04:05.000Z");
    const redacted = JSON.parse(diagnosticBundle(facts, now));
    expect(redacted).toEqual({
      timestamp: "2026-01-02T03:04:05.000Z",
      desktop: true,
      nativeHarness: true,
      userAgent: "Agent [REDACTED]",
      mcpServerCount: 2,
      redactSecretsInLogs: true,
    });
    expect(diagnosticBundle(facts, now)).toContain('\n  "desktop": true');
    expect(JSON.parse(diagnosticBundle({ ...facts, redactSecretsInLogs: false, userAgent: undefined }, now)).userAgent).toBe("unknown");
    expect(JSON.parse(diagnosticBundle({ ...facts, redactSecretsInLogs: false }, now)).userAgent).toBe("Agent Bearer x.y");
  });
});
