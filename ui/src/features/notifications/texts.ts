// The words of agent notifications: shortened, Markdown-free detail lines and the headline,
// body and action of each kind, and the prompt that asks the chat's agent to review a coding
// agent it supervises.

// White space collapsed; past `limit`, cut at the last blank after 60 % of it, with "…".
export function shorten(text: string, limit: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  if (flat.length <= limit) return flat;
  let cut = flat.slice(0, limit);
  const blank = cut.lastIndexOf(" ");
  if (blank > limit * 0.6) cut = cut.slice(0, blank);
  return `${cut.trimEnd()}…`;
}

export function stripMarkdown(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, " code block ")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[*_#>]/g, "")
    .replace(/^[\s\-•]+/gm, "");
}

const detail = (text: string | null | undefined, limit = 150) => (text ? shorten(stripMarkdown(text), limit) : "");

const VERBS: Readonly<Record<string, string>> = {
  run_command: "run a command",
  shell: "run a command",
  bash_run: "run a command",
  bash_background: "run a command in the background",
  write_file: "write a file",
  edit: "edit a file",
  multi_edit: "edit files",
  delete_path: "delete a file",
  move_path: "move a file",
  call_connector: "use a connected service",
  browser: "drive the browser",
};

export function toolVerb(tool: string | null | undefined): string {
  if (!tool) return "use a tool";
  if (VERBS[tool]) return VERBS[tool];
  if (tool.startsWith("mcp_")) return `call ${tool.slice(4).replace(/_/g, " ").trim()}`;
  return tool.replace(/_/g, " ");
}

export interface NoticeText {
  title: string;
  body?: string;
  action: string;
}

const capitalised = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

// A chat approval (risk "unsafe" is risky) or a permission request (risk "high", with its own
// message).
export function permissionText(
  request: { tool?: string | null; target?: string | null; risk?: string | null; message?: string | null },
  from: "approval" | "request",
): NoticeText {
  const risky = from === "approval" ? request.risk === "unsafe" : request.risk === "high";
  const title = risky ? "Torv needs permission (risky action)" : "Torv needs permission";
  if (from === "request") return { title, body: request.message ?? undefined, action: "Review" };
  const verb = capitalised(toolVerb(request.tool));
  return { title, body: request.target ? `${verb} — ${shorten(request.target, 90)}` : verb, action: "Review" };
}

export function questionText(questions: readonly { header?: string; question?: string }[]): NoticeText {
  const first = questions[0];
  const asked = detail(first?.question);
  let body = asked ? (first?.header ? `${first.header}: ${asked}` : asked) : "Torv is waiting on your answer.";
  if (questions.length > 1) body += ` (+${questions.length - 1} more)`;
  return { title: "Torv has a question", body, action: questions.length > 1 ? "Answer all" : "Answer" };
}

export const finishedText = (lastAssistantText: string | null | undefined): NoticeText => ({
  title: "Torv finished",
  body: detail(lastAssistantText) || undefined,
  action: "Open",
});
export const errorText = (error: string | null | undefined): NoticeText => ({ title: "Torv hit an error", body: detail(error) || undefined, action: "Open" });

export function reviewPrompt(task: string, rounds: number, maxRounds: number): string {
  const last = maxRounds - rounds <= 1 ? " This is the last automatic review round, so make any follow-up count." : "";
  return (
    "The Claude Code agent you are supervising has finished its turn on:\n\n" +
    `> ${task}\n\n` +
    "Call read_agent_output to see what it actually did and reported. Then decide: if the task is complete, confirm it is done (do not call send_to_agent); otherwise call send_to_agent with one precise follow-up." +
    last
  );
}
