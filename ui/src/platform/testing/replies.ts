// What the back end's commands answer, for fake back ends in tests: the fields a view does not
// read still have to be there, as the facade checks every reply.
export const textFile = (content: string, mtime = 0) => ({ kind: "text" as const, content, size: content.length, mtime });
export const binaryFile = (size = 1) => ({ kind: "binary" as const, size });

export const dirEntry = (name: string, kind = "file", more: { gitignored?: boolean; size?: number; mtime?: number } = {}) => ({
  name,
  kind,
  size: more.size ?? 0,
  mtime: more.mtime ?? 0,
  gitignored: more.gitignored ?? false,
});

export const grepMatch = (path: string, line = 1, text = "x") => ({ path, rel: path.replace(/^\/+/, ""), line, text });
export const grepResult = (hits: ReturnType<typeof grepMatch>[], more: { truncated?: boolean; files_scanned?: number } = {}) => ({
  hits,
  truncated: more.truncated ?? false,
  files_scanned: more.files_scanned ?? hits.length,
});

// A shell command run to its end.
export const commandRun = (
  more: { stdout?: string; stderr?: string; exit_code?: number | null; timed_out?: boolean; detached?: boolean; handle?: number } = {},
) => ({
  stdout: "",
  stderr: "",
  exit_code: 0,
  timed_out: false,
  truncated: false,
  ...more,
});

// The back end's path guards letting every path pass.
export const guardsPass = { harness_check_readable: { ok: true }, harness_check_writable: { ok: true } };

// A configured external agent as the agent list holds it.
export const agentEntry = (id: string, more: { name?: string; enabled?: boolean; builtin?: boolean; catalogId?: string; version?: string } = {}) => ({
  id,
  name: more.name ?? id,
  description: "",
  command: `/usr/bin/${id}`,
  args: [],
  env: {},
  builtin: more.builtin ?? false,
  enabled: more.enabled ?? true,
  ...(more.catalogId ? { catalogId: more.catalogId } : {}),
  ...(more.version ? { version: more.version } : {}),
});

// A registry entry as the catalogue lists it for this device.
export const catalogEntry = (id: string, more: { readiness?: string; kind?: string; checksummed?: boolean; installedAgentId?: string } = {}) => ({
  id,
  name: id,
  version: "1.0.0",
  description: "",
  authors: [],
  readiness: more.readiness ?? "ready",
  checksummed: more.checksummed ?? false,
  ...(more.kind ? { kind: more.kind } : {}),
  ...(more.installedAgentId ? { installedAgentId: more.installedAgentId } : {}),
});

// A bot as the bot store keeps it; the members a bot has no value for are left out.
export const botRecord = (id: string, more: Record<string, unknown> = {}) => ({
  id,
  name: id,
  role: "",
  description: "",
  systemPrompt: "",
  memory: "",
  iconId: "bot",
  color: "#8D5EF2",
  builtin: id.startsWith("builtin:"),
  enabled: true,
  createdAt: 0,
  updatedAt: 0,
  ...more,
});

// A tool the back end ran; `more` replaces the parts a test looks at.
export const toolRun = (more: { success?: boolean; result?: unknown; error?: string; reminder?: string } = {}) => ({
  success: true,
  result: null,
  durationMs: 0,
  ...more,
});

// One check of a verification run and the run's report.
export const verificationCheck = (
  id: string,
  status = "passed",
  more: { exitCode?: number | null; failures?: { code?: string; message?: string }[] } = {},
) => ({
  id,
  label: id,
  command: id,
  status,
  exitCode: more.exitCode ?? 0,
  durationMs: 0,
  summary: "",
  failures: (more.failures ?? []).map((f) => ({ message: "", ...f })),
});
export const verificationReport = (overall: string, checks: ReturnType<typeof verificationCheck>[] = [], more: { project?: string; reason?: string } = {}) => ({
  overall,
  project: more.project ?? "unknown",
  checks,
  ...(more.reason ? { reason: more.reason } : {}),
});

// An answer of the repository index to one operation.
export const indexAnswer = (operation: string, more: Record<string, unknown> = {}) => ({ operation, truncated: false, generatedAt: 0, ...more });
