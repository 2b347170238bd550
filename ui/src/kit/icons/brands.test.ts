import { describe, expect, it } from "vitest";

import { agentBrandIcon, brandIcon } from "./brands";

describe("brand marks", () => {
  it.each([
    ["openai", "brand-openai"],
    ["ChatGPT", "brand-openai"],
    ["jira", "brand-atlassian"],
    ["claude_code", "brand-claudecode"],
    ["opencode_go", "agent-opencode"],
    ["xai", "brand-xai"],
    ["grok", "agent-grok"],
    ["linear", "brand-linear"],
    ["context7", undefined],
    ["github-enterprise", undefined],
  ])("the id %s has the mark %s", (id, icon) => expect(brandIcon(id)).toBe(icon));

  it.each([
    // The first rule that matches wins: a Claude build of a Codex-like tool is Claude's.
    ["Claude Codex Bridge", "x", "brand-claude"],
    ["Codex CLI", "codex", "brand-openai"],
    ["My agent", "chatgpt-agent", "brand-openai"],
    ["Grok Build", "grok", "agent-grok"],
    ["Hermes", "nous-hermes", "brand-hermesagent"],
    ["Pi", "pi", "brand-pi"],
    ["pi agent", "x", "brand-pi"],
    // "pi" inside a word is not the Pi mark.
    ["GitHub Copilot", "copilot", undefined],
    ["API helper", "api-helper", undefined],
    ["Aider", "aider", undefined],
  ])("the agent %s (%s) has the mark %s", (name, id, icon) => expect(agentBrandIcon(name, id)).toBe(icon));
});
