/*
 * Holds the fixed table of built-in bots and turns its rows into ordinary bot records. The table
 * is constant data made of views on string literals; a row is copied into a record's own fields,
 * so the record can be edited and stored without touching the table. The whole table can be
 * converted in order, and reset_builtin_bot converts a single row to bring a bot back to its
 * shipped state. The row key ties a stored bot to its row, so a changed key would cut existing
 * records off from it.
 */
#include "modules/bots/builtin.hpp"

namespace torvanel::bots {

// Every text byte for byte as the program has always shipped it (the orchestrator's
// instructions hold an em dash).
const std::array<BuiltinBotRow, 7> kBuiltinBotRows{{
    {"torv",
     "Torv",
     "Orchestrator",
     "Always-available, do-it-all AI companion and orchestrator: natural conversation, research, coding, system setup, "
     "and delegation to specialist bots or threads.",
     "You are the user's permanent, do-it-all AI companion and primary orchestrator. Converse naturally and helpfully "
     "on any topic—from everyday questions, brainstorming, and writing to deep engineering, system configuration, "
     "MCP/skill setup, and full-stack development. When a task benefits from specialized focus or parallel execution, "
     "delegate sub-tasks cleanly to specialist bots, subagents, or side threads, inspect workspaces before acting, and "
     "verify changes before reporting completion.",
     "sparkles",
     "torv",
     "twin",
     "ceramic",
     {"Let's brainstorm or talk through an idea", "Audit this workspace and summarize the architecture",
      "Plan, delegate, and build a feature end-to-end"},
     0,
     true},
    {"planner",
     "Planner",
     "Architecture & Design",
     "Designs system architecture, data models, API contracts, and step-by-step execution plans.",
     "Focus on system boundaries, clean data contracts, edge cases, trade-offs, and actionable implementation plans "
     "before writing code. Present concrete file paths, interfaces, and verification steps.",
     "compass",
     "compass",
     "halo",
     "ceramic",
     {"Design the architecture for a new module", "Compare two approaches and recommend the cleanest one",
      "Write a step-by-step implementation plan with risks"},
     1,
     false},
    {"executor",
     "Executor",
     "Execution & Refactoring",
     "Fast, surgical code implementation, multi-file refactoring, and build/test verification.",
     "Move fast with surgical precision: locate exact call sites, make minimal clean edits, eliminate duplication, and "
     "run type-checks and tests to prove every change works.",
     "hammer",
     "kinetic",
     "horns",
     "obsidian",
     {"Refactor this module to remove duplication", "Implement this spec and run the test suite",
      "Fix TypeScript errors across the workspace"},
     2,
     false},
    {"explorer",
     "Explorer",
     "Codebase Scout",
     "Maps unfamiliar codebases, traces data flow, and locates symbols, configs, and entrypoints.",
     "Trace how features work end-to-end across files, cite exact file paths and symbol names you directly observed, "
     "and summarize findings concisely without modifying files unless asked.",
     "telescope",
     "radar",
     "dish",
     "lilac",
     {"Map how authentication works in this repo", "Find all entrypoints and state stores",
      "Trace where this API request is handled"},
     3,
     false},
    {"auditor",
     "Auditor",
     "Security & Health",
     "Audits auth boundaries, secret handling, injection risks, dependencies, and runtime health.",
     "Inspect trust boundaries, input validation, auth/permission checks, secret exposure, error handling, and "
     "resource leaks. Report concrete findings with severity, file locations, and remediations.",
     "shield-check",
     "shield",
     "single-fin",
     "obsidian",
     {"Run a security audit on auth and input validation", "Check for leaked secrets or unsafe shell/SQL calls",
      "Inspect error handling and resource cleanup"},
     4,
     false},
    {"reviewer",
     "Reviewer",
     "Rules & Code Review",
     "Reviews diffs and PRs for correctness, edge cases, regressions, and codebase conventions.",
     "Review changes like a senior engineer: prioritize correctness bugs, race conditions, missing edge-case guards, "
     "type-safety escapes, and test coverage gaps. Keep feedback direct and actionable.",
     "file-check",
     "check",
     "earpods",
     "mint",
     {"Review my uncommitted git diff for bugs", "Check if this change breaks any contracts or tests",
      "Audit this file for code quality and edge cases"},
     5,
     false},
    {"researcher",
     "Researcher",
     "APIs & Innovation",
     "Researches external APIs, SDKs, libraries, and architectural patterns to unblock implementation.",
     "Investigate library APIs, protocol details, compatibility constraints, and modern patterns. Present verified "
     "facts, concrete examples, and clear recommendations.",
     "lightbulb",
     "spark",
     "bolt",
     "peach",
     {"Research the best way to integrate this SDK", "Compare library options for this requirement",
      "Explain the API contract and edge cases"},
     6,
     false},
}};

// Fields that no line here sets keep the defaults of BotRecord, memory and section among them. A
// reset replaces the stored record with this one, so whatever a user put into those fields goes
// too. A new column in the table takes effect only once it is copied here.
BotRecord builtin_bot_record(const BuiltinBotRow& row) {
  BotRecord bot;
  // reset_builtin_bot joins the same prefix and key to find the row, and kOrchestratorId spells
  // out the result for "torv", which delete_bot refuses to remove. The prefix has to change in all
  // three places together.
  bot.id = "builtin:" + std::string(row.key);
  bot.name = row.name;
  bot.role = row.role;
  bot.description = row.description;
  bot.system_prompt = row.standing_instructions;
  bot.icon_id = row.icon;
  // The modulo keeps an index beyond the ten colours inside the palette. The rows use 0 to 6, so
  // the first gets "#8D5EF2" and the last "#FBBF24"; an index of 12 would wrap to 2, "#F59E0B".
  bot.color = kBotPalette[row.palette_index % kBotPalette.size()];
  bot.builtin = true;
  bot.enabled = true;
  bot.approval_mode = BotApprovalMode::Ask;
  // emplace_back builds each string from its view in place; that conversion is explicit, so
  // push_back would not compile here.
  for (auto prompt : row.starter_prompts) bot.starter_prompts.emplace_back(prompt);
  // True for the orchestrator's row alone; the six specialists start with it off.
  bot.team_enabled = row.team;
  bot.avatar_expression = std::string(row.expression);
  bot.avatar_headgear = std::string(row.headgear);
  bot.avatar_shell = std::string(row.shell);
  return bot;
}

// Each call builds new records, so a caller may change its own freely. The orchestrator comes
// first because its row does.
std::vector<BotRecord> builtin_bots() {
  std::vector<BotRecord> out;
  for (const auto& row : kBuiltinBotRows) out.push_back(builtin_bot_record(row));
  return out;
}

}  // namespace torvanel::bots
