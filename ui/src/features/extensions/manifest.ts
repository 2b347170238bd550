// The extension manifest ("torvanel-ext.json"): its shape and the checks a manifest read from
// an extension's folder must pass before the page trusts any of it. Checks run in a fixed
// order and stop at the first failure, so a manifest always reports the same fault first.

export const MANIFEST_FILE = "torvanel-ext.json";
export const MAX_MANIFEST_BYTES = 65536;
export const VALID_PERMISSIONS = ["fs:read", "fs:write", "shell:execute"] as const;

export interface LanguageContribution {
  id: string;
  extensions: string[];
  aliases?: string[];
  loader: string;
}

export interface LspServerContribution {
  id: string;
  name: string;
  command: string;
  args?: string[];
  languages: Record<string, string>;
  rootMarkers?: string[];
  initializationOptions?: Record<string, unknown>;
  env?: Record<string, string>;
  maxMemoryMb?: number;
  install?: { command: string; docsUrl?: string };
}

export interface FormatterContribution {
  id: string;
  command: string;
  languages: string[];
}

export interface CommandContribution {
  id: string;
  [key: string]: unknown;
}

export interface Contributions {
  languages: LanguageContribution[];
  lspServers: LspServerContribution[];
  formatters: FormatterContribution[];
  commands: CommandContribution[];
  shortcuts: unknown[];
  sidebarViews: unknown[];
  statusBarItems: unknown[];
  settings: unknown[];
  aiTools: unknown[];
}

export const CONTRIBUTION_KINDS = [
  "languages",
  "lspServers",
  "formatters",
  "commands",
  "shortcuts",
  "sidebarViews",
  "statusBarItems",
  "settings",
  "aiTools",
] as const satisfies readonly (keyof Contributions)[];

export interface ExtensionManifest {
  id: string;
  name: string;
  version: string;
  description?: string;
  author?: string;
  engines: { torvanel: string };
  categories?: string[];
  permissions?: string[];
  contributes: Partial<Contributions>;
}

const REQUIRED_FIELDS = ["id", "name", "version", "engines", "contributes"] as const;
// Letters, digits, dots and dashes, starting with a letter or digit, with a dot followed by one.
const REVERSE_DNS = /^[A-Za-z0-9][A-Za-z0-9.-]*\.[A-Za-z0-9][A-Za-z0-9.-]*$/;
const SEMVER_PREFIX = /^\d+\.\d+\.\d+/;

const quoted = (value: unknown) => `"${String(value)}"`;

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function validateExtensionPermissions(permissions: unknown): void {
  if (!Array.isArray(permissions)) return;
  for (const permission of permissions) {
    if (!(VALID_PERMISSIONS as readonly unknown[]).includes(permission)) {
      throw new Error(`Invalid permission: ${quoted(permission)}. Valid permissions: ${VALID_PERMISSIONS.join(", ")}`);
    }
  }
}

export function validateExtensionManifest(value: unknown, source: string): ExtensionManifest {
  if (typeof value !== "object" || value === null) throw new Error(`Invalid manifest from ${source}`);
  const record = value as Record<string, unknown>;
  for (const field of REQUIRED_FIELDS) {
    if (!(field in record)) throw new Error(`Missing required field ${quoted(field)} in manifest from ${source}`);
  }
  const { id, version, engines, contributes } = record;
  if (typeof id !== "string" || !REVERSE_DNS.test(id)) {
    throw new Error(`Invalid extension id ${quoted(id)}. Must be reverse-DNS format (e.g., "com.author.name")`);
  }
  if (typeof version !== "string" || !SEMVER_PREFIX.test(version)) {
    throw new Error(`Invalid version ${quoted(version)}. Must be semver (e.g., "1.0.0")`);
  }
  const engine = typeof engines === "object" && engines !== null ? (engines as Record<string, unknown>).torvanel : undefined;
  if (typeof engine !== "string" || engine === "") throw new Error(`Missing or invalid "engines.torvanel" in manifest from ${source}`);
  if (typeof contributes !== "object" || contributes === null || Array.isArray(contributes)) {
    throw new Error(`Missing or invalid "contributes" in manifest from ${source}`);
  }
  validateExtensionPermissions(record.permissions);
  const commands = (contributes as Record<string, unknown>).commands;
  if (Array.isArray(commands)) {
    for (const command of commands) {
      const commandId = (command as { id?: unknown } | null)?.id;
      if (typeof commandId !== "string" || !commandId.includes(".")) {
        throw new Error(`Command id ${quoted(commandId)} must be namespaced (e.g., ${quoted(`${id}.${String(commandId)}`)})`);
      }
    }
  }
  return value as ExtensionManifest;
}

// Throws with the first fault found; `source` (the extension's folder) only names it in messages.
export function parseExtensionManifest(text: string, source: string): ExtensionManifest {
  const size = utf8Length(text);
  if (size > MAX_MANIFEST_BYTES) throw new Error(`Manifest too large (${size} bytes, max ${MAX_MANIFEST_BYTES})`);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(`Invalid JSON in manifest from ${source}`);
  }
  return validateExtensionManifest(value, source);
}
