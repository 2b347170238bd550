// The keys of torvanel-settings.json with their defaults, and the rules applied when a value
// is read from the file and when a dedicated setter writes it. Pure: no host, no React.
import { randomUuid } from "../ids";
import { defaultAgentCommands, readAgentCommands } from "./agents";

export type PermissionMode = "ask" | "approve-safe" | "full";
export type SubmitKey = "enter" | "mod-enter";
export type TerminalFontWeight = "normal" | "500" | "600" | "bold";

export interface CustomEndpoint {
  id: string;
  name: string;
  baseURL: string;
  modelId: string;
  contextLimit: number;
}

export const DEFAULT_CLEANUP_PROMPT =
  "Clean up the following speech-to-text transcript. Fix punctuation, capitalization, and obvious transcription typos, and remove filler words (like um, uh, you know) while preserving all technical terms, code identifiers, and the speaker's exact intent. Return only the cleaned transcript without quotes or commentary.";

export const EDITOR_FONT_SIZES = [10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24] as const;
export const TERMINAL_FONT_SIZES = [10, 12, 13, 14, 15, 16, 18, 20, 22, 24] as const;
export const SCROLLBACK_CHOICES = [500, 1000, 2000, 5000, 10000, 25000] as const;
export const EDITOR_THEME_IDS = [
  "torvanel",
  "kanagawa",
  "kanagawa-dragon",
  "tokyo-night",
  "catppuccin-mocha",
  "rose-pine",
  "everforest",
  "dracula",
  "solarized-dark",
  "nord",
  "gruvbox-dark",
  "atomone",
  "aura",
  "copilot",
  "github-dark",
  "xcode-dark",
] as const;
const TERMINAL_FONT_WEIGHTS: readonly string[] = ["normal", "500", "600", "bold"];

export interface Settings {
  theme: string;
  themeId: string;
  backgroundKind: string;
  backgroundImageId: string | null;
  backgroundOpacity: number;
  backgroundBlur: number;
  defaultModelId: string;
  editorTheme: string;
  editorFontSize: number;
  customInstructions: string;
  autostart: boolean;
  restoreWindowState: boolean;
  autocompleteEnabled: boolean;
  autocompleteTrigger: string;
  autocompleteProvider: string;
  autocompleteModelId: string;
  lmstudioBaseURL: string;
  lmstudioModelId: string;
  mlxBaseURL: string;
  mlxModelId: string;
  ollamaBaseURL: string;
  ollamaModelId: string;
  openaiCompatibleBaseURL: string;
  openaiCompatibleModelId: string;
  openaiCompatibleContextLimit: number;
  customEndpoints: CustomEndpoint[];
  openrouterModelId: string;
  sttProvider: string;
  localSttModelId: string;
  groqSttModel: string;
  whispercppBaseURL: string;
  sttCleanupEnabled: boolean;
  sttCleanupProvider: string;
  sttCleanupModelId: string;
  sttCleanupPrompt: string;
  favoriteModelIds: string[];
  recentModelIds: string[];
  vimMode: boolean;
  editorWordWrap: boolean;
  showHidden: boolean;
  explorerGitDecorations: boolean;
  terminalWebglEnabled: boolean;
  terminalCursorBlink: boolean;
  // Programs in a terminal may put text on the clipboard (OSC 52).
  terminalClipboardWrites: boolean;
  terminalFontFamily: string;
  terminalFontWeight: TerminalFontWeight;
  terminalShell: string;
  terminalLetterSpacing: number;
  terminalFontSize: number;
  terminalScrollback: number;
  lastWslDistro: string | null;
  zoomLevel: number;
  agentNotifications: boolean;
  agentNotificationsOnFinish: boolean;
  agentAttentionFlash: boolean;
  permissionMode: PermissionMode;
  showAgentThinking: boolean;
  submitKey: SubmitKey;
  agentLaunchCommands: Record<string, string>;
  defaultWorkspaceEnv: string;
  shortcuts: Record<string, unknown[]>;
  editorAutoSave: boolean;
  editorAutoSaveDelay: number;
  editorFormatOnSave: boolean;
  editorFormatter: string;
  editorFormatterByLang: Record<string, unknown>;
  editorCustomFormatCommand: string;
  lspActivation: Record<string, unknown>;
  lspCustomServers: unknown[];
  onboardingComplete: boolean;
  // Whether this desktop serves the account's cloud as a runner; nothing of it runs while off.
  remoteControlEnabled: boolean;
  uiMode: string;
  swapSidebars: boolean;
  maxAgentSteps: number;
  chatWidth: string;
  messageDensity: string;
  diffViewStyle: string;
  atmosphereIntensity: string;
  reduceMotion: boolean;
  pasteLargeAsFile: boolean;
  autoTitleChats: boolean;
  confirmCloseActiveTab: boolean;
  collapseLongToolOutputs: boolean;
  autoArchiveQuietDays: number;
  compactionThreshold: number;
  commandTimeoutSec: number;
  redactSecretsInLogs: boolean;
  voiceAutoSend: boolean;
  voiceMode: string;
  terminalFontLigatures: boolean;
  terminalCursorStyle: string;
  worktreeIsolationDefault: boolean;
  worktreeAutoCleanup: boolean;
  executionTarget: string;
  maxSubagentDepth: number;
  autoVerifyGate: boolean;
  permanentDefaultBotEnabled: boolean;
  customBackgroundImage: string | null;
  customBackgroundFilter: string;
  alwaysAskPatterns: string[];
  autoApprovePatterns: string[];
  officialProxyEnabled: boolean;
  officialProxyMode: string;
  officialProxyUrl: string;
}

export type SettingKey = keyof Settings;

// The defaults, in the file's key order. Objects and lists are copied on every use.
const DEFAULTS: Readonly<Settings> = Object.freeze({
  theme: "system",
  themeId: "torvanel",
  backgroundKind: "none",
  backgroundImageId: null,
  backgroundOpacity: 0.5,
  backgroundBlur: 0,
  defaultModelId: "torvanel-auto",
  editorTheme: "auto",
  editorFontSize: 12,
  customInstructions: "",
  autostart: false,
  restoreWindowState: true,
  autocompleteEnabled: false,
  autocompleteTrigger: "auto",
  autocompleteProvider: "cerebras",
  autocompleteModelId: "gpt-oss-120b",
  lmstudioBaseURL: "http://localhost:1234/v1",
  lmstudioModelId: "",
  mlxBaseURL: "http://127.0.0.1:8080/v1",
  mlxModelId: "",
  ollamaBaseURL: "http://localhost:11434/v1",
  ollamaModelId: "",
  openaiCompatibleBaseURL: "",
  openaiCompatibleModelId: "",
  openaiCompatibleContextLimit: 128000,
  customEndpoints: [],
  openrouterModelId: "",
  sttProvider: "local",
  localSttModelId: "parakeet-tdt-0.6b-v2",
  groqSttModel: "whisper-large-v3-turbo",
  whispercppBaseURL: "http://127.0.0.1:8080",
  sttCleanupEnabled: false,
  sttCleanupProvider: "openai",
  sttCleanupModelId: "gpt-5.4-mini",
  sttCleanupPrompt: DEFAULT_CLEANUP_PROMPT,
  favoriteModelIds: [],
  recentModelIds: [],
  vimMode: false,
  editorWordWrap: false,
  showHidden: false,
  explorerGitDecorations: true,
  terminalWebglEnabled: true,
  terminalCursorBlink: false,
  terminalClipboardWrites: true,
  terminalFontFamily: "",
  terminalFontWeight: "normal",
  terminalShell: "",
  terminalLetterSpacing: 0,
  terminalFontSize: 14,
  terminalScrollback: 2000,
  lastWslDistro: null,
  zoomLevel: 1.05,
  agentNotifications: true,
  agentNotificationsOnFinish: true,
  agentAttentionFlash: true,
  // Not "full": with no choice made, the agent asks before anything unsafe.
  permissionMode: "approve-safe",
  showAgentThinking: false,
  submitKey: "enter",
  agentLaunchCommands: defaultAgentCommands(),
  defaultWorkspaceEnv: "local",
  shortcuts: {},
  editorAutoSave: false,
  editorAutoSaveDelay: 1000,
  editorFormatOnSave: false,
  editorFormatter: "lsp",
  editorFormatterByLang: {},
  editorCustomFormatCommand: "",
  lspActivation: {},
  lspCustomServers: [],
  onboardingComplete: false,
  remoteControlEnabled: false,
  uiMode: "agentic",
  swapSidebars: true,
  maxAgentSteps: 0,
  chatWidth: "standard",
  messageDensity: "comfortable",
  diffViewStyle: "unified",
  atmosphereIntensity: "full",
  reduceMotion: false,
  pasteLargeAsFile: true,
  autoTitleChats: true,
  confirmCloseActiveTab: true,
  collapseLongToolOutputs: true,
  autoArchiveQuietDays: 0,
  compactionThreshold: 80,
  commandTimeoutSec: 120,
  redactSecretsInLogs: true,
  voiceAutoSend: false,
  voiceMode: "toggle",
  terminalFontLigatures: true,
  terminalCursorStyle: "block",
  worktreeIsolationDefault: false,
  worktreeAutoCleanup: true,
  executionTarget: "local",
  maxSubagentDepth: 2,
  autoVerifyGate: true,
  permanentDefaultBotEnabled: true,
  customBackgroundImage: null,
  customBackgroundFilter: "none",
  alwaysAskPatterns: [],
  autoApprovePatterns: [],
  officialProxyEnabled: false,
  officialProxyMode: "cliproxy",
  officialProxyUrl: "http://127.0.0.1:8317/v1",
} satisfies Settings);

export const SETTING_KEYS = Object.keys(DEFAULTS) as SettingKey[];

const copy = <T>(value: T): T => (value !== null && typeof value === "object" ? structuredClone(value) : value);

export function defaultSettings(): Settings {
  return copy(DEFAULTS) as Settings;
}

export function defaultOf<K extends SettingKey>(key: K): Settings[K] {
  return copy(DEFAULTS[key]);
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

// A rounded integer within lo..hi; anything that is not a number becomes `fallback`.
const roundedIn = (lo: number, hi: number, fallback: number) => (v: unknown) => (isNumber(v) ? clamp(Math.round(v), lo, hi) : fallback);
const trimmedOr = (fallback: string) => (v: unknown) => (typeof v === "string" ? v.trim() : fallback);
const stringList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

// The stored entries as read from the file; a missing key is absent from it.
export type StoredSettings = Readonly<Record<string, unknown>>;
type ReadRule = (value: unknown, stored: StoredSettings) => unknown;

function readPermissionMode(value: unknown, stored: StoredSettings): PermissionMode {
  if (value === "ask" || value === "approve-safe" || value === "full") return value;
  // An earlier version kept only an on/off switch for running without asking.
  return stored.autonomousMode === true ? "full" : "approve-safe";
}

// A list built from the earlier single custom endpoint; it is not written back.
function readCustomEndpoints(value: unknown, stored: StoredSettings): CustomEndpoint[] {
  if (Array.isArray(value) && value.length > 0) return value as CustomEndpoint[];
  const baseURL = typeof stored.openaiCompatibleBaseURL === "string" ? stored.openaiCompatibleBaseURL.trim() : "";
  const modelId = typeof stored.openaiCompatibleModelId === "string" ? stored.openaiCompatibleModelId.trim() : "";
  if (!baseURL || !modelId) return [];
  const limit = stored.openaiCompatibleContextLimit;
  return [
    {
      id: randomUuid().slice(0, 8),
      name: "Custom endpoint",
      baseURL,
      modelId,
      contextLimit: isNumber(limit) ? limit : 128000,
    },
  ];
}

// Read rules. A rule sees the stored value (undefined when the key is missing) and the whole
// stored object; keys without a rule read as stored, or as their default when missing.
const READ_RULES: Partial<Record<SettingKey, ReadRule>> = {
  backgroundOpacity: (v) => (v === undefined ? DEFAULTS.backgroundOpacity : isNumber(v) ? clamp(v, 0, 1) : 0.7),
  backgroundBlur: (v) => (v === undefined ? DEFAULTS.backgroundBlur : roundedIn(0, 64, 16)(v)),
  // Model ids are kept as stored: which of them the page can use is the chat's model catalogue's rule.
  defaultModelId: (v) => (typeof v === "string" && v ? v : DEFAULTS.defaultModelId),
  editorTheme: (v) => (v === "auto" || (EDITOR_THEME_IDS as readonly unknown[]).includes(v) ? v : DEFAULTS.editorTheme),
  editorFontSize: roundedIn(8, 32, 12),
  customEndpoints: readCustomEndpoints,
  favoriteModelIds: stringList,
  recentModelIds: stringList,
  showHidden: (v, stored) => (typeof v === "boolean" ? v : typeof stored.showHiddenDirectories === "boolean" ? stored.showHiddenDirectories : false),
  terminalFontWeight: (v) => {
    const t = typeof v === "string" ? v.trim() : "";
    return TERMINAL_FONT_WEIGHTS.includes(t) ? t : "normal";
  },
  terminalScrollback: roundedIn(200, 50000, 2000),
  permissionMode: readPermissionMode,
  submitKey: (v) => (v === "mod-enter" ? v : "enter"),
  agentLaunchCommands: readAgentCommands,
  editorAutoSaveDelay: roundedIn(100, 60000, 1000),
};

export function readSetting<K extends SettingKey>(key: K, value: unknown, stored: StoredSettings = {}): Settings[K] {
  const rule = READ_RULES[key];
  if (rule) return rule(value, stored) as Settings[K];
  return value === undefined ? defaultOf(key) : (value as Settings[K]);
}

// The whole settings object from the stored entries.
export function readSettings(stored: StoredSettings): Settings {
  const out = {} as Record<SettingKey, unknown>;
  for (const key of SETTING_KEYS) out[key] = readSetting(key, Object.hasOwn(stored, key) ? stored[key] : undefined, stored);
  return out as unknown as Settings;
}

// Write rules of the dedicated setters; other keys are written as given.
const WRITE_RULES: Partial<Record<SettingKey, (value: unknown) => unknown>> = {
  editorFontSize: roundedIn(8, 32, 12),
  openaiCompatibleContextLimit: (v) => (isNumber(v) ? Math.max(1000, Math.round(v)) : 128000),
  localSttModelId: trimmedOr(DEFAULTS.localSttModelId),
  groqSttModel: trimmedOr(DEFAULTS.groqSttModel),
  whispercppBaseURL: trimmedOr(DEFAULTS.whispercppBaseURL),
  sttCleanupModelId: trimmedOr(DEFAULTS.sttCleanupModelId),
  terminalFontFamily: trimmedOr(""),
  terminalShell: trimmedOr(""),
  // Tenths of a point, so that the half-point choices survive the rounding.
  terminalLetterSpacing: roundedIn(-100, 100, 0),
  terminalFontSize: roundedIn(8, 32, 14),
  terminalScrollback: roundedIn(200, 50000, 2000),
  maxAgentSteps: (v) => (isNumber(v) ? Math.max(0, Math.round(v)) : 0),
};

export function writeValue<K extends SettingKey>(key: K, value: Settings[K]): Settings[K] {
  const rule = WRITE_RULES[key];
  return (rule ? rule(value) : value) as Settings[K];
}
