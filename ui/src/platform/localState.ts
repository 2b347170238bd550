// Every place the page keeps state of its own: store files of the key-value store plugin,
// logical files inside the core store, local-storage keys, secret-store accounts and
// IndexedDB databases. Owners read and write their keys through these names; local storage
// goes through the guarded helpers below, so an unavailable storage or a damaged value
// reads as the key's default and a failed write is ignored.

import { isDesktopHost } from "./host";

// Store files of the key-value store plugin, with their automatic-save delays.
export const STORE_FILES = {
  settings: { path: "torvanel-settings.json", autoSave: 200 },
  core: { path: "torvanel-core.json", autoSave: 200 },
  spaces: { path: "torvanel-spaces.json", autoSave: 500 },
  customThemes: { path: "torvanel-custom-themes.json", autoSave: 200 },
  mcp: { path: "mcp.json" },
} as const;

// Logical files kept inside torvanel-core.json (through storeGet/storeSet).
export const CORE_FILE = STORE_FILES.core.path;
export const CORE_KEYS = {
  telemetry: "harness.telemetry.v1",
} as const;
export const TELEMETRY_MAX_EVENTS = 500;
export const LOGICAL_FILES = {
  todos: "torvanel-ai-todos.json", // "todos:<sessionId>"
  snippets: "torvanel-ai-snippets.json", // "snippets"
  memory: "torvanel-memory.json", // "items", "optIn", "cursors", "enabled"
  blackboard: "torvanel-blackboard.json", // "blackboard:<sessionId>"
  permissions: "ai-permissions.json", // "globalRules"
} as const;
// Outside the desktop host the core store lives in local storage under this prefix.
export const CORE_FALLBACK_PREFIX = "torvanel-core:";

// Local-storage keys.
export const LOCAL_KEYS = {
  paletteMru: "torvanel-palette-mru",
  authSkipped: "torvanel_auth_skipped",
  authToken: "torvanel_auth_token",
  token: "torvanel_token",
  runnerId: "torvanel_desktop_runner_id",
  runnerToken: "torvanel_desktop_runner_token",
  runnerFingerprint: "torvanel_desktop_fingerprint",
  apiEndpoint: "torvanel.api.endpoint",
  bgKindShadow: "torvanel-ui-bg-kind-shadow",
  bgImageShadow: "torvanel-ui-bg-image-shadow",
  themeShadow: "torvanel-ui-theme-shadow",
  themeIdShadow: "torvanel-ui-theme-id-shadow",
  sidebarWidth: "torvanel.sidebar.width",
  sidebarView: "torvanel.sidebar.view",
  sidebarCollapsed: "torvanel.sidebar.collapsed",
  sidePanelView: "torvanel-sidebar-view",
  spacesDisplayOptions: "torvanel-spaces-display-options",
  openSessions: "torvanel:open-sessions",
  failedMessages: "torvanel:failed-messages:v1",
  modelMode: "torvanel:model-mode:v1",
  todosExpanded: "torvanel.todos.expanded",
  composerDraftPrefix: "torvanel.composerDraft:", // + sessionId
  devicePermissions: "torvanel:device-permissions:v1",
  agenticLayout: "torvanel.agentic.layout.v2",
  agenticLayoutOld: "torvanel.agentic.layout", // read once for migration
  canvasMode: "torvanel.agentic.canvas.mode",
  canvasViewport: "torvanel.agentic.canvas.viewport",
  companionPreviewUrl: "torvanel.companion.preview.url",
  scmViewMode: "torvanel:scm:viewMode",
  scmPanelTab: "torvanel:scm:panelTab",
  updaterLastCheck: "torvanel:updater:last-check",
  notifications: "torvanel:torv-notifications",
  botsLegacy: "torvanel-bots-v1",
  dbTasks: "torvanel.db.tasks",
  telemetryConsent: "torvanel_telemetry",
  crashReports: "torvanel_crash_reports",
  productUpdates: "torvanel_product_updates",
  developerNewsletter: "torvanel_developer_newsletter",
  plugins: "torvanel_plugins_v1",
  mcpApprovals: "torvanel:mcp-approvals:v1", // stdio server configurations the user let start
} as const;
export type LocalKey = (typeof LOCAL_KEYS)[keyof typeof LOCAL_KEYS];

export const PALETTE_MRU_MAX = 120;
export const DB_TASKS_MAX = 100;

// Keys the earlier product kept, read only while the new key is missing and never written.
export const LEGACY_KEYS: Readonly<Record<string, string>> = {
  [LOCAL_KEYS.paletteMru]: "kavri-palette-mru",
  [LOCAL_KEYS.sidebarWidth]: "kavri.sidebar.width",
  [LOCAL_KEYS.sidebarView]: "kavri.sidebar.view",
  [LOCAL_KEYS.sidebarCollapsed]: "kavri.sidebar.collapsed",
  [LOCAL_KEYS.themeShadow]: "kavri-ui-theme-shadow",
  [LOCAL_KEYS.themeIdShadow]: "kavri-ui-theme-id-shadow",
};

// Secret-store names the page uses (through the back end's secret commands).
export const SECRET_SERVICE = "Torvanel";
export const MCP_SECRET_SERVICE = "torvanel-mcp"; // accounts "<server>:<key>"
export const SECRET_ACCOUNTS = {
  authToken: "torvanel_auth_token",
  runnerId: "torvanel_desktop_runner_id",
  runnerToken: "torvanel_desktop_runner_token",
  runnerFingerprint: "torvanel_desktop_fingerprint",
} as const;
export const providerKeyAccount = (provider: string) => `${provider}-api-key`;

// IndexedDB.
export const workspaceDbName = (workspaceId: string) => `torvanel-db-${workspaceId}`;
export const BG_IMAGES_DB = { name: "torvanel-bg-images", store: "images", version: 1 } as const;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The text under `key`, or null when it is missing or storage is unavailable.
export function readLocal(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  if (SECRET_LOCAL_KEYS.has(key) && isDesktopHost()) return;
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or unavailable: the value is simply not kept
  }
}

export function removeLocal(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // unavailable
  }
}

// Local-storage copies of secrets, kept only when the page runs outside the desktop host;
// inside it they live in the secret store alone.
export const SECRET_LOCAL_KEYS: ReadonlySet<string> = new Set([
  LOCAL_KEYS.authToken,
  LOCAL_KEYS.token,
  LOCAL_KEYS.runnerId,
  LOCAL_KEYS.runnerToken,
  LOCAL_KEYS.runnerFingerprint,
]);

// The key's text, or the earlier product's key when the new one is missing.
export function readLocalWithLegacy(key: string): string | null {
  const current = readLocal(key);
  if (current !== null) return current;
  const legacy = LEGACY_KEYS[key];
  return legacy === undefined ? null : readLocal(legacy);
}

// JSON under `key` (with the legacy fallback); missing or unparsable text gives `fallback`.
export function readLocalJson<T>(key: string, fallback: T): T {
  const text = readLocalWithLegacy(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeLocalJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeLocal(key, text);
}
