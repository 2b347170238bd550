// The extensions the page knows: the built-in catalogue, then what the back end lists as
// installed (catalogue manifests for known ids, else the manifest from the extension's
// folder). Enabled records merge into the contribution lists the editor reads.
import { create } from "zustand";

import { isDesktopHost } from "../../platform/host";
import { native } from "../../platform/native";
import { builtinExtensions, catalogueEntry } from "./catalogue";
import { resolveEditorLoader, type EditorLoader } from "./loaders";
import { CONTRIBUTION_KINDS, MANIFEST_FILE, parseExtensionManifest, type Contributions, type ExtensionManifest, type LspServerContribution } from "./manifest";

export interface ExtensionRecord {
  manifest: ExtensionManifest;
  path: string;
  enabled: boolean;
  builtin: boolean;
  installedAt: number;
}

export interface InstalledEntry {
  id: string;
  name: string;
  version: string;
  enabled: boolean;
  builtin: boolean;
  path: string;
}

interface ExtensionState {
  installed: Map<string, ExtensionRecord>;
  contributions: Contributions;
  mergeContributions: () => void;
}

function emptyContributions(): Contributions {
  return { languages: [], lspServers: [], formatters: [], commands: [], shortcuts: [], sidebarViews: [], statusBarItems: [], settings: [], aiTools: [] };
}

export const extensionStore = create<ExtensionState>((set, get) => ({
  installed: new Map(),
  contributions: emptyContributions(),
  mergeContributions: () => {
    const merged = emptyContributions();
    for (const record of get().installed.values()) {
      if (!record.enabled) continue;
      for (const kind of CONTRIBUTION_KINDS) {
        const items = record.manifest.contributes[kind];
        if (Array.isArray(items)) (merged[kind] as unknown[]).push(...items);
      }
    }
    set({ contributions: merged });
  },
}));

export function registerBuiltinExtensions(): void {
  const installed = new Map(extensionStore.getState().installed);
  for (const manifest of builtinExtensions) installed.set(manifest.id, { manifest, path: "", enabled: true, builtin: true, installedAt: 0 });
  extensionStore.setState({ installed });
  extensionStore.getState().mergeContributions();
}

export async function readExtensionManifest(entry: InstalledEntry): Promise<ExtensionManifest | null> {
  if (!entry.path) return null;
  try {
    const text = await native.extensionReadFile(entry.id, MANIFEST_FILE);
    return parseExtensionManifest(text, entry.path);
  } catch (error) {
    console.warn(`Failed to read manifest for ${entry.id}:`, error);
    return null;
  }
}

export async function loadInstalledExtensions(): Promise<void> {
  if (!isDesktopHost()) return;
  let entries: InstalledEntry[];
  try {
    entries = await native.extensionListInstalled();
  } catch (error) {
    console.error("Failed to load installed extensions:", error);
    return;
  }
  const loaded: Array<[string, ExtensionRecord]> = [];
  for (const entry of entries) {
    const manifest = catalogueEntry(entry.id) ?? (await readExtensionManifest(entry));
    if (!manifest) {
      console.warn(`Skipping installed extension ${entry.id}: manifest unavailable`);
      continue;
    }
    loaded.push([entry.id, { manifest, path: entry.path, enabled: entry.enabled, builtin: entry.builtin, installedAt: Date.now() }]);
  }
  // Applied to the map as it is now, so records registered meanwhile survive.
  const installed = new Map(extensionStore.getState().installed);
  for (const [id, record] of loaded) installed.set(id, record);
  extensionStore.setState({ installed });
  extensionStore.getState().mergeContributions();
}

export interface ContributedLanguage {
  name: string;
  extensions: string[];
  loader: EditorLoader;
  userSelectable: true;
}

export function getContributedLanguages(): ContributedLanguage[] {
  return extensionStore.getState().contributions.languages.map((language) => ({
    name: language.aliases?.[0] ?? language.id,
    extensions: language.extensions,
    loader: resolveEditorLoader(language.loader),
    userSelectable: true,
  }));
}

export type LspPreset = Required<Pick<LspServerContribution, "id" | "name" | "command" | "args" | "languages" | "rootMarkers">> &
  Pick<LspServerContribution, "initializationOptions" | "env" | "maxMemoryMb" | "install">;

export function getContributedLspServers(): LspPreset[] {
  return extensionStore.getState().contributions.lspServers.map((server) => ({
    id: server.id,
    name: server.name,
    command: server.command,
    args: server.args ?? [],
    languages: server.languages,
    rootMarkers: server.rootMarkers ?? [],
    initializationOptions: server.initializationOptions,
    env: server.env,
    maxMemoryMb: server.maxMemoryMb,
    install: server.install,
  }));
}
