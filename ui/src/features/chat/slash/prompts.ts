// The prompts the project and review commands send.

export const PROJECT_PROMPTS = {
  test: "Run the relevant test suite for the current workspace. Read the project configuration first, choose the correct package manager and test command, and report the exact command and results. Fix only failures caused by the current changes; do not refactor unrelated code.",
  build:
    "Build the current project using its documented command. Run the type checker and production build, then report the exact commands and any errors with file:line references. Do not change build configuration unless the failure requires it.",
  fix: "Diagnose and fix the reported issue. Reproduce it first, capture the evidence, identify the smallest responsible change, implement it, and verify the fix plus the relevant regression checks. Do not shotgun-patch or upgrade unrelated dependencies.",
  explain:
    "Explain the requested code clearly. Read the relevant files and trace the actual control flow before answering. Cover the entry point, data flow, key invariants, and any surprising behavior, with file:line references.",
  commit:
    "Review the current diff and propose one Conventional Commit message with an imperative subject and a short body explaining the why. Group related changes; call out unrelated changes separately. Do not commit, stage, or push unless I explicitly ask.",
  docs: "Write or update the documentation for the requested feature or module. Read the implementation first, then document the actual behavior, setup, and edge cases. Prefer concise examples over prose. Do not invent APIs.",
  security:
    "Perform a focused security review of the requested surface. Check authentication/authorization boundaries, input validation, secret handling, path traversal, injection, unsafe shell execution, and destructive operations. Report concrete findings with file:line references and severity; do not modify files unless I ask.",
  refactor:
    "Refactor the requested code without changing behavior. First state the concrete problem and the smallest structural change that fixes it. Preserve public APIs and tests unless the task requires a migration. Verify with the relevant tests and type checks.",
  optimize:
    "Investigate the requested performance problem. Measure or profile before changing code, identify the actual bottleneck, make the smallest responsible change, and report before/after evidence. Do not add speculative complexity or dependencies.",
  pr: "Prepare a pull request description for the current changes. Read the diff first. Include: what changed, why, user-visible impact, verification performed, risks, and any follow-ups. Keep it reviewable and do not claim checks that were not run.",
} as const;

export const REVIEW_TAIL =
  "Read the diff, then report concrete bugs, regressions, security issues, and missing edge cases with file:line references. Prefer the smallest correct fix. Do not modify files unless I explicitly ask.";

export function claudeCodePrompt(request: string): string {
  return [
    "The user wants to drive a Claude Code agent through you. Their request:",
    "",
    "<request>",
    request,
    "</request>",
    "",
    "You are the orchestrator, not the implementer. Do not write the code yourself.",
    "1. Call read_agent_output to see whether a Claude Code agent is already active in this session.",
    "2. If none is active: turn the request into one clear, complete, self-contained prompt (the concrete goal, relevant constraints, and what done looks like) and call spawn_coding_agent with it.",
    "3. If one is active: read its latest output, then craft a precise follow-up and call send_to_agent.",
    "Sharpen vague requests into precise engineering instructions; keep each agent prompt focused on one coherent unit of work.",
  ].join("\n");
}
