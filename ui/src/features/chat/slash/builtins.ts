// The built-in chat commands.
import { projectRunCommand } from "./detect";
import type { ActionAnswer, SlashHost } from "./host";
import { claudeCodePrompt, PROJECT_PROMPTS, REVIEW_TAIL } from "./prompts";
import { handled, type CommandCategory, type RunContext, type SlashCommand, type SlashResult } from "./types";

export const REDO_WINDOW_MS = 10 * 60_000;
const BUSY = new Set(["thinking", "streaming", "retry"]);
const NO_CHAT = "No active chat.";
const STOP_FIRST = "Stop the current run first with /stop.";

interface Def {
  name: string;
  category: CommandCategory;
  description: string;
  title?: string;
  argumentHint?: string;
  requiresArgs?: boolean;
  aliases?: string[];
  keywords?: string[];
  icon?: string;
  run(args: string, ctx: RunContext): SlashResult | Promise<SlashResult>;
}

const withFocus = (prompt: string, args: string) => (args ? `${prompt}\n\nFocus: ${args}` : prompt);

export function builtinCommands(host: SlashHost): SlashCommand[] {
  // The text the last /undo took away, per chat, for /redo.
  const undone = new Map<string, { text: string; at: number }>();

  // Runs `fn` with the active chat, refusing when there is none (and, for history changes, while a run goes).
  const onChat =
    (fn: (id: string, args: string, ctx: RunContext) => SlashResult | Promise<SlashResult>, history = false) =>
    (args: string, ctx: RunContext) => {
      const id = host.activeSessionId();
      if (!id) return handled(NO_CHAT);
      if (history && BUSY.has(host.agentStatus(id) ?? "")) return handled(STOP_FIRST);
      return fn(id, args, ctx);
    };
  const send = (name: string, prompt: string): SlashResult => ({ kind: "send-prompt", prompt, commandName: name });
  // A window action's reply: the given text once it ran, else why it did not.
  const after = async (answer: Promise<ActionAnswer>, done?: string) => {
    const a = await answer;
    return handled(a.ok ? done : a.reason);
  };
  const ui = (action: string, mode?: "content" | "commands") => () => after(host.uiAction(mode ? { action, mode } : { action }));
  const settings = (section: string) => () => {
    host.openSettings(section);
    return handled();
  };
  const lastOf = (id: string, role: string) => [...host.messages(id)].reverse().find((m) => m.role === role);
  const copy = async (text: string, ok: string, fail: string) => handled((await host.copy(text)) ? ok : fail);

  const runInTerminal = (script: "test" | "build") => async (args: string, ctx: RunContext) => {
    if (!args && ctx.workspaceRoot) {
      const found = await projectRunCommand(ctx.workspaceRoot, script, (p) => host.readFile(p));
      if (found) {
        host.openTerminal(ctx.workspaceRoot, found.command, found.title);
        return handled(`Running ${found.command} in a terminal.`);
      }
    }
    return send(script, withFocus(PROJECT_PROMPTS[script], args));
  };

  const defs: Def[] = [
    // Session
    {
      name: "new",
      category: "Session",
      description: "Start a new chat in this space.",
      run: () => (host.newChat(), host.focusComposer(), handled("New chat")),
    },
    {
      name: "plan",
      category: "Session",
      description: "Turn plan mode on or off.",
      argumentHint: "[on|off]",
      run(args) {
        const a = args.toLowerCase();
        const on = host.setPlanMode(["off", "exit", "false"].includes(a) ? false : ["on", "true"].includes(a) ? true : null);
        return handled(on ? "Plan mode on" : "Plan mode off");
      },
    },
    {
      name: "claude-code",
      category: "Session",
      description: "Drive a Claude Code agent for a request.",
      argumentHint: "<request>",
      requiresArgs: true,
      run: (args) => (args ? send("claude-code", claudeCodePrompt(args)) : handled("Usage: /claude-code <request>")),
    },
    {
      name: "clear",
      category: "Session",
      description: "Clear this chat.",
      argumentHint: "confirm",
      run: onChat(async (id, args) => {
        if (args.toLowerCase() !== "confirm") return handled("Run /clear confirm to clear this chat and detach its server session.");
        host.stop(id);
        await host.clearChat(id);
        undone.delete(id);
        return handled("Chat cleared.");
      }, true),
    },
    {
      name: "undo",
      category: "Session",
      description: "Revert the last turn.",
      argumentHint: "[code]",
      run: onChat(async (id, args) => {
        const last = lastOf(id, "user");
        if (!last) return handled("Nothing to undo.");
        const restore = args.toLowerCase() === "code";
        if (!(await host.revert(id, last.id, restore))) return handled("Could not undo that turn.");
        undone.set(id, { text: last.text, at: host.now() });
        return handled(restore ? "Undid the last turn and restored its files." : "Undid the last turn. Run /redo to resend it.");
      }, true),
    },
    {
      name: "redo",
      category: "Session",
      description: "Resend the turn the last /undo removed.",
      run: onChat(async (id) => {
        const held = undone.get(id);
        if (!held) return handled("Nothing to redo in this chat.");
        if (host.now() - held.at > REDO_WINDOW_MS) {
          undone.delete(id);
          return handled("The undo is too old to redo.");
        }
        undone.delete(id);
        return handled((await host.resend(id, held.text)) ? "Resent the undone turn." : "Could not resend that turn.");
      }, true),
    },
    {
      name: "retry",
      category: "Session",
      description: "Regenerate the last reply.",
      run: onChat(async (id) => {
        const last = lastOf(id, "assistant");
        if (!last) return handled("No assistant reply to retry.");
        return handled((await host.regenerate(id, last.id)) ? "Regenerating reply." : "Could not regenerate that reply.");
      }, true),
    },
    {
      name: "fork",
      category: "Session",
      description: "Fork this chat into a new one.",
      run: onChat(async (id) => handled((await host.fork(id)) ? "Forked into a new chat." : "Could not fork this chat.")),
    },
    {
      name: "export",
      category: "Session",
      description: "Export this chat.",
      run: onChat((id) => after(host.openExport(id), "Export dialog opened.")),
    },
    {
      name: "copy-id",
      category: "Session",
      description: "Copy this chat's id.",
      run: onChat((id) => copy(id, "Chat ID copied.", "Could not copy the chat ID.")),
    },
    {
      name: "rename",
      category: "Session",
      description: "Rename this chat.",
      argumentHint: "<title>",
      requiresArgs: true,
      aliases: ["title"],
      run: onChat((id, args) => {
        if (!args) return handled("Usage: /rename <title>");
        host.rename(id, args);
        return handled(`Renamed to “${args}”.`);
      }),
    },
    {
      name: "resume",
      category: "Session",
      description: "Switch to another chat.",
      argumentHint: "<id-or-title>",
      requiresArgs: true,
      run(args) {
        const q = args.toLowerCase();
        const all = host.sessions();
        const hit =
          all.find((s) => s.id.toLowerCase() === q) ?? all.find((s) => s.id.toLowerCase().includes(q)) ?? all.find((s) => s.title.toLowerCase().includes(q));
        if (!q || !hit) return handled(`No chat matches “${args}”.`);
        host.switchSession(hit.id);
        return handled(`Resumed “${hit.title}”.`);
      },
    },
    { name: "sessions", category: "Session", description: "Show the chat list.", run: ui("open-sessions") },
    {
      name: "archive",
      category: "Session",
      description: "Archive this chat.",
      run: onChat((id) => (host.archive(id), handled("Chat archived."))),
    },
    {
      name: "share",
      category: "Session",
      description: "Copy this chat as JSON.",
      run: onChat(async (id) => {
        const json = await host.exportJson(id);
        if (json === null) return handled("Could not export this chat.");
        return copy(json, "Chat JSON copied to the clipboard.", "Could not copy the chat JSON.");
      }),
    },
    {
      name: "stop",
      category: "Session",
      description: "Stop the running turn.",
      run: () => (host.stop(host.activeSessionId()), handled("Stopped.")),
    },
    {
      name: "background",
      category: "Session",
      description: "Minimise the chat; the run goes on.",
      run: () => after(host.minimizeChat(), "Chat minimized; the run continues in the background."),
    },
    {
      name: "status",
      category: "Session",
      description: "Show this chat's state.",
      run(_args, ctx) {
        const id = host.activeSessionId();
        const t = id ? host.tokens(id) : { input: 0, output: 0 };
        const parts = [
          (id && host.sessionTitle(id)) || "No chat",
          (id && host.agentStatus(id)) || "idle",
          host.modelLabel(),
          `${t.input + t.output} tokens`,
          ctx.workspaceRoot ?? "no workspace",
        ];
        return handled(parts.join(" · ") + (id ? "" : " · no session"));
      },
    },
    {
      name: "compact",
      category: "Session",
      description: "Compact the conversation before the next model call.",
      run: onChat(async (id) => {
        const a = await host.compact(id);
        if (a.status === "no-session") return handled("No live agent session — send a prompt first, then run /compact.");
        if (a.status === "requested") return handled("Compaction requested; runs before the next model call.");
        if (a.status === "skipped") return handled(`Compaction skipped: ${a.reason}`);
        return handled(`Compaction failed: ${a.message}`);
      }),
    },
    {
      name: "handoff",
      category: "Session",
      description: "Start a new chat from a summary of this one.",
      argumentHint: "[goal]",
      run(args) {
        const id = host.activeSessionId();
        if (!id) return handled("No active chat to hand off.");
        const summary = host.handoffText(id);
        if (!summary) return handled("Nothing to hand off yet — send a message first.");
        host.openHandoff(args ? `${summary}\n\nNext goal: ${args}` : summary);
        return handled();
      },
    },
    {
      name: "copy",
      category: "Session",
      description: "Copy the last reply.",
      run: onChat((id) => {
        const last = lastOf(id, "assistant");
        if (!last) return handled("No assistant reply to copy.");
        return copy(last.text, "Last reply copied.", "Could not copy the last reply.");
      }),
    },
    // Model
    {
      name: "model",
      category: "Model",
      description: "Show or choose the model.",
      argumentHint: "[auto|max|<model>]",
      run(args) {
        if (!args) return handled(`Model: ${host.modelLabel()}. Use /model <name>, /model auto, or /model max.`);
        const q = args.toLowerCase();
        if (q === "auto" || q === "max") {
          host.setModelMode(q);
          return handled(q === "auto" ? "Model mode: Auto" : "Model mode: Max");
        }
        const list = host.models();
        const hit =
          list.find((m) => m.id.toLowerCase() === q) ??
          list.find((m) => m.label.toLowerCase() === q) ??
          list.find((m) => m.id.toLowerCase().includes(q)) ??
          list.find((m) => m.label.toLowerCase().includes(q));
        if (!hit) return handled(`No model matches “${args}”.`);
        host.selectModel(hit.id);
        return handled(`Model set to ${hit.label}`);
      },
    },
    {
      name: "models",
      category: "Model",
      description: "List the models.",
      run: () =>
        handled(
          host
            .models()
            .slice(0, 12)
            .map((m) => `${m.label} (${m.id})`)
            .join(" · "),
        ),
    },
    {
      name: "agents",
      category: "Model",
      description: "Show the active agent and managed sub-agents.",
      run() {
        const name = host.agentName();
        const managed = host.managedAgents();
        if (!managed.length) return handled(`Active agent: ${name}. No managed sub-agents running.`);
        const list = managed
          .slice(0, 4)
          .map((a) => `${a.phase}:${a.task.slice(0, 24)}`)
          .join(" · ");
        return handled(`Active: ${name} · ${managed.length} managed: ${list}`);
      },
    },
    ...(["usage", "cost", "tokens"] as const).map((name): Def => ({
      name,
      category: "Model",
      description: "Show this chat's token use and cost.",
      run: onChat((id) => {
        const t = host.tokens(id);
        const window = host.contextWindow(id);
        const percent = window > 0 ? Math.round((t.input / window) * 100) : 0;
        const cost = host.cost(id);
        const line = `In ${t.input} · Out ${t.output} · Total ${t.input + t.output} · ${percent}% of context`;
        return handled(cost === null ? line : `${line} · $${cost.toFixed(4)}`);
      }),
    })),
    // Project
    {
      name: "init",
      category: "Project",
      description: "Write a project brief (TORVANEL.md).",
      async run(_args, ctx) {
        if (!ctx.workspaceRoot) return handled("Open a folder first — /init writes TORVANEL.md to the workspace root.");
        const written = await host.writeBrief(ctx.workspaceRoot);
        return handled(written.ok ? `Wrote ${written.path}` : written.reason);
      },
    },
    { name: "test", category: "Project", description: "Run the project's tests.", argumentHint: "[filter]", run: runInTerminal("test") },
    { name: "build", category: "Project", description: "Build the project.", argumentHint: "[target]", run: runInTerminal("build") },
    ...(["fix", "explain", "commit", "docs", "security", "refactor", "optimize", "pr"] as const).map((name): Def => ({
      name,
      category: "Project",
      description: PROJECT_PROMPTS[name].split(". ")[0] + ".",
      ...(name === "fix" ? { argumentHint: "<issue>" } : {}),
      run: (args) => send(name, withFocus(PROJECT_PROMPTS[name], args)),
    })),
    // Context
    {
      name: "review",
      category: "Context",
      description: "Review the current workspace changes.",
      argumentHint: "[focus]",
      run: (args) => send("review", `Review the current workspace changes.${args ? ` Focus especially on: ${args}.` : ""}\n\n${REVIEW_TAIL}`),
    },
    {
      name: "context",
      category: "Context",
      description: "Toggle the context panel.",
      run: () => after(host.toggleContext(), "Toggled the context panel."),
    },
    { name: "doctor", category: "Context", description: "System diagnostics.", run: () => handled("System diagnostics are available in Settings → About.") },
    {
      name: "permissions",
      category: "Context",
      description: "List or reset the saved permission rules.",
      argumentHint: "[reset]",
      run(args) {
        if (args.toLowerCase() === "reset") {
          const n = host.resetPermissionRules();
          return handled(`Cleared ${n} global permission rule${n === 1 ? "" : "s"}.`);
        }
        const rules = host.permissionRules();
        return handled(rules.length ? rules.slice(0, 8).join(" · ") : "No global permission rules saved.");
      },
    },
    {
      name: "mcp",
      category: "Context",
      description: "List, connect or disconnect MCP servers.",
      argumentHint: "[connect|disconnect <name>]",
      async run(args) {
        const [verb = "", ...rest] = args.split(/\s+/).filter(Boolean);
        const name = rest.join(" ");
        if (verb === "disconnect") {
          if (!name) return handled("Usage: /mcp disconnect <server>");
          const known = (await host.mcpStatuses()).some((s) => s.name === name);
          if (!known || !(await host.mcpDisconnect(name))) return handled(`No MCP server named “${name}”.`);
          return handled(`${name} disconnected.`);
        }
        if (!host.signedIn()) return handled("Sign in to your Torvanel account to use MCP servers and connectors.");
        if (verb === "connect") {
          if (!name) return handled("Usage: /mcp connect <server>");
          const r = await host.mcpConnect(name);
          if (!r.known) return handled(`No MCP server named “${name}”.`);
          return handled(r.connected ? `${name} connected.` : `Failed to connect to MCP server ${name}: ${r.error ?? "not connected"}`);
        }
        const list = await host.mcpStatuses();
        if (!list.length) return handled("No MCP servers configured.");
        return handled(
          list
            .slice(0, 10)
            .map((s) => `${s.name}: ${s.connected ? "on" : "off"}`)
            .join(" · "),
        );
      },
    },
    // Navigation
    {
      name: "open",
      category: "Navigation",
      description: "Open a file.",
      argumentHint: "[path]",
      run: (args) => (args ? (host.openFile(args), handled(`Opening ${args}`)) : ui("open-file-picker")()),
    },
    {
      name: "editor",
      category: "Navigation",
      description: "Open an editor.",
      argumentHint: "[path]",
      run: (args) => (args ? (host.openFile(args), handled(`Opening ${args}`)) : ui("new-editor")()),
    },
    { name: "close", category: "Navigation", description: "Close the current tab.", run: ui("close-tab") },
    { name: "diff", category: "Navigation", description: "Show source control.", run: ui("open-source-control") },
    { name: "git", category: "Navigation", description: "Show the git graph.", run: ui("open-git-graph") },
    { name: "search", category: "Navigation", description: "Search the workspace's content.", run: ui("open-palette", "content") },
    { name: "palette", category: "Navigation", description: "Open the command palette.", run: ui("open-palette", "commands") },
    { name: "sidebar", category: "Navigation", description: "Toggle the sidebar.", run: ui("toggle-sidebar") },
    { name: "settings", category: "Navigation", description: "Open the settings.", run: settings("general") },
    { name: "shortcuts", category: "Navigation", description: "Show the keyboard shortcuts.", run: settings("shortcuts") },
    { name: "login", category: "Navigation", description: "Sign in to your account.", run: settings("account") },
    { name: "connect", category: "Navigation", description: "Connect a model provider.", run: settings("models") },
    {
      name: "logout",
      category: "Navigation",
      description: "Sign out.",
      run: () => (host.openSettings("account"), handled("Use the account panel to sign out.")),
    },
    {
      name: "terminal",
      category: "Navigation",
      description: "Open a terminal in the workspace.",
      run(_args, ctx) {
        host.openTerminal(ctx.workspaceRoot ?? "");
        return handled("Opened a terminal.");
      },
    },
    {
      name: "theme",
      category: "Navigation",
      description: "List or apply a theme.",
      argumentHint: "[id|name]",
      run(args) {
        const themes = host.themes();
        if (!args) return handled(themes.map((t) => `${t.id} (${t.name})`).join(" · "));
        const q = args.toLowerCase();
        const hit = themes.find((t) => t.id.toLowerCase() === q) ?? themes.find((t) => t.name.toLowerCase().includes(q));
        if (!hit) return handled(`No built-in theme matches “${args}”.`);
        host.setTheme(hit.id);
        return handled(`Theme: ${hit.name}`);
      },
    },
    { name: "quit", category: "Navigation", description: "Close this window.", aliases: ["exit"], run: () => (host.closeWindow(), handled()) },
    { name: "new-window", category: "Navigation", description: "Open a new window.", run: async () => (await host.openNewWindow(), handled()) },
    {
      name: "preview",
      category: "Navigation",
      description: "Open a preview tab.",
      argumentHint: "[url]",
      run: (args) => after(host.openPreview(args || undefined), args ? `Opening ${args}` : "Opened preview."),
    },
    // Skills and help
    {
      name: "skills",
      category: "Skills",
      description: "List the workspace's skills.",
      run() {
        const skills = host.skills();
        return handled(
          skills.length
            ? skills
                .slice(0, 10)
                .map((s) => `/${s.id}`)
                .join(" · ")
            : "No workspace skills found.",
        );
      },
    },
    { name: "help", category: "Help", description: "List the commands.", run: () => ({ kind: "insert", text: "/" }) },
    { name: "commands", category: "Help", description: "List the commands.", run: () => ({ kind: "insert", text: "/" }) },
  ];

  return defs.map((d) => ({
    id: `builtin:${d.name}`,
    name: d.name,
    title: d.title ?? d.name[0].toUpperCase() + d.name.slice(1).replace(/-/g, " "),
    description: d.description,
    category: d.category,
    icon: d.icon ?? d.category.toLowerCase(),
    source: "builtin",
    ...(d.argumentHint ? { argumentHint: d.argumentHint } : {}),
    ...(d.requiresArgs ? { requiresArgs: true } : {}),
    ...(d.aliases ? { aliases: d.aliases } : {}),
    ...(d.keywords ? { keywords: d.keywords } : {}),
    run: d.run,
  }));
}
