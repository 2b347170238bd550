// The seven built-in bots as the back end ships them; the page starts from these copies until
// the stored list arrives, and "Reset Defaults" puts one of them back.
import { badgeColours, type Bot } from "./model";

export const DEFAULT_BOT_ID = "builtin:torv";
export const DEFAULT_BOT_COLOR = "#8D5EF2";
export const BOT_PALETTE = ["#8D5EF2", "#38bdf8", "#f59e0b", "#e879f9", "#f472b6", "#34d399", "#fbbf24", "#60a5fa", "#fb7185", "#a3e635"] as const;

interface Row {
  key: string;
  name: string;
  role: string;
  description: string;
  instructions: string;
  icon: string;
  look: [expression: string, headgear: string, shell: string];
  color: string;
  team: boolean;
  starters: [string, string, string];
}

const ROWS: readonly Row[] = [
  {
    key: "torv",
    name: "Torv",
    role: "Orchestrator",
    description:
      "Always-available, do-it-all AI companion and orchestrator: natural conversation, research, coding, system setup, and delegation to specialist bots or threads.",
    instructions:
      "You are the user's permanent, do-it-all AI companion and primary orchestrator. Converse naturally and helpfully on any topic—from everyday questions, brainstorming, and writing to deep engineering, system configuration, MCP/skill setup, and full-stack development. When a task benefits from specialized focus or parallel execution, delegate sub-tasks cleanly to specialist bots, subagents, or side threads, inspect workspaces before acting, and verify changes before reporting completion.",
    icon: "sparkles",
    look: ["torv", "twin", "ceramic"],
    color: "#8D5EF2",
    team: true,
    starters: [
      "Let's brainstorm or talk through an idea",
      "Audit this workspace and summarize the architecture",
      "Plan, delegate, and build a feature end-to-end",
    ],
  },
  {
    key: "planner",
    name: "Planner",
    role: "Architecture & Design",
    description: "Designs system architecture, data models, API contracts, and step-by-step execution plans.",
    instructions:
      "Focus on system boundaries, clean data contracts, edge cases, trade-offs, and actionable implementation plans before writing code. Present concrete file paths, interfaces, and verification steps.",
    icon: "compass",
    look: ["compass", "halo", "ceramic"],
    color: "#38bdf8",
    team: false,
    starters: [
      "Design the architecture for a new module",
      "Compare two approaches and recommend the cleanest one",
      "Write a step-by-step implementation plan with risks",
    ],
  },
  {
    key: "executor",
    name: "Executor",
    role: "Execution & Refactoring",
    description: "Fast, surgical code implementation, multi-file refactoring, and build/test verification.",
    instructions:
      "Move fast with surgical precision: locate exact call sites, make minimal clean edits, eliminate duplication, and run type-checks and tests to prove every change works.",
    icon: "hammer",
    look: ["kinetic", "horns", "obsidian"],
    color: "#f59e0b",
    team: false,
    starters: ["Refactor this module to remove duplication", "Implement this spec and run the test suite", "Fix TypeScript errors across the workspace"],
  },
  {
    key: "explorer",
    name: "Explorer",
    role: "Codebase Scout",
    description: "Maps unfamiliar codebases, traces data flow, and locates symbols, configs, and entrypoints.",
    instructions:
      "Trace how features work end-to-end across files, cite exact file paths and symbol names you directly observed, and summarize findings concisely without modifying files unless asked.",
    icon: "telescope",
    look: ["radar", "dish", "lilac"],
    color: "#e879f9",
    team: false,
    starters: ["Map how authentication works in this repo", "Find all entrypoints and state stores", "Trace where this API request is handled"],
  },
  {
    key: "auditor",
    name: "Auditor",
    role: "Security & Health",
    description: "Audits auth boundaries, secret handling, injection risks, dependencies, and runtime health.",
    instructions:
      "Inspect trust boundaries, input validation, auth/permission checks, secret exposure, error handling, and resource leaks. Report concrete findings with severity, file locations, and remediations.",
    icon: "shield-check",
    look: ["shield", "single-fin", "obsidian"],
    color: "#f472b6",
    team: false,
    starters: [
      "Run a security audit on auth and input validation",
      "Check for leaked secrets or unsafe shell/SQL calls",
      "Inspect error handling and resource cleanup",
    ],
  },
  {
    key: "reviewer",
    name: "Reviewer",
    role: "Rules & Code Review",
    description: "Reviews diffs and PRs for correctness, edge cases, regressions, and codebase conventions.",
    instructions:
      "Review changes like a senior engineer: prioritize correctness bugs, race conditions, missing edge-case guards, type-safety escapes, and test coverage gaps. Keep feedback direct and actionable.",
    icon: "file-check",
    look: ["check", "earpods", "mint"],
    color: "#34d399",
    team: false,
    starters: [
      "Review my uncommitted git diff for bugs",
      "Check if this change breaks any contracts or tests",
      "Audit this file for code quality and edge cases",
    ],
  },
  {
    key: "researcher",
    name: "Researcher",
    role: "APIs & Innovation",
    description: "Researches external APIs, SDKs, libraries, and architectural patterns to unblock implementation.",
    instructions:
      "Investigate library APIs, protocol details, compatibility constraints, and modern patterns. Present verified facts, concrete examples, and clear recommendations.",
    icon: "lightbulb",
    look: ["spark", "bolt", "peach"],
    color: "#fbbf24",
    team: false,
    starters: ["Research the best way to integrate this SDK", "Compare library options for this requirement", "Explain the API contract and edge cases"],
  },
];

function builtinCopy(row: Row): Bot {
  const id = `builtin:${row.key}`;
  return {
    id,
    name: row.name,
    role: row.role,
    description: row.description,
    systemPrompt: row.instructions,
    memory: "",
    iconId: row.icon,
    avatarExpression: row.look[0],
    avatarHeadgear: row.look[1],
    avatarShell: row.look[2],
    avatarFaceColor: null,
    avatarVisorColor: null,
    avatarSeed: id,
    color: row.color,
    // The shipped copies are a shade lighter than records read back from the store.
    ...badgeColours(row.color, 0.12, 0.4),
    modelId: null,
    permissionMode: null,
    teamEnabled: row.team,
    pinnedTab: false,
    starterPrompts: [...row.starters],
    builtin: true,
    enabled: true,
    createdAt: 0,
    updatedAt: 0,
  };
}

export const builtinBots = (): Bot[] => ROWS.map(builtinCopy);

export function builtinDefault(id: string): Bot | null {
  const row = ROWS.find((r) => `builtin:${r.key}` === id);
  return row ? builtinCopy(row) : null;
}
