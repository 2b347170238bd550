// The part of a turn's system prompt only the page knows: the user's agent preferences (and,
// for a bot's session, the bot's prompt), as headed sections joined by a blank line.
export interface PrefixPreferences {
  autoVerifyGate?: boolean;
  alwaysAskPatterns?: readonly string[];
  autoApprovePatterns?: readonly string[];
  commandTimeoutSec?: number;
  worktreeIsolationDefault?: boolean;
  worktreeAutoCleanup?: boolean;
}

const section = (heading: string, line: string) => `## ${heading}\n${line}`;

export function systemPromptPrefix(prefs: PrefixPreferences, botPrompt?: string | null): string {
  const sections: string[] = [];
  if (botPrompt?.trim()) sections.push(botPrompt.trim());
  if (prefs.autoVerifyGate)
    sections.push(
      section(
        "Verification Gate",
        "Always run relevant type-checks, builds, or unit tests after editing code and report the actual command results before finishing.",
      ),
    );
  if (prefs.alwaysAskPatterns?.length)
    sections.push(
      section("Always Ask", `Always ask for confirmation before running commands or touching paths matching: ${prefs.alwaysAskPatterns.join(", ")}`),
    );
  if (prefs.autoApprovePatterns?.length)
    sections.push(
      section("Pre-Approved Patterns", `Commands or paths matching these user-approved patterns are permitted: ${prefs.autoApprovePatterns.join(", ")}`),
    );
  if ((prefs.commandTimeoutSec ?? 0) > 0)
    sections.push(section("Command Timeout", `Keep individual shell commands within ${prefs.commandTimeoutSec}s or run long processes asynchronously.`));
  if (prefs.worktreeIsolationDefault)
    sections.push(
      section(
        "Git Worktree Isolation",
        `Isolate parallel write-capable subagent lanes in temporary Git worktrees${prefs.worktreeAutoCleanup ? " and clean up finished worktrees after merging or discarding" : ""}.`,
      ),
    );
  return sections.join("\n\n");
}
