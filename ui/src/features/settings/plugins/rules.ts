// The page-local plugin list: its defaults, reading it back and a custom entry's id.
import { LOCAL_KEYS, readLocalJson, writeLocalJson } from "../../../platform/localState";

export interface PluginEntry {
  id: string;
  name: string;
  author: string;
  description: string;
  version: string;
  enabled: boolean;
  isCustom?: boolean;
}

const builtin = (id: string, name: string, version: string, description: string): PluginEntry => ({
  id,
  name,
  author: "Torvanel",
  description,
  version,
  enabled: true,
});

export const DEFAULT_PLUGINS: readonly PluginEntry[] = [
  builtin(
    "git",
    "Git",
    "1.0.0",
    "Lets agents stage, commit and diff in your repositories, see changed file names and branches, and run git as you in the workspace's folder.",
  ),
  builtin(
    "github",
    "GitHub",
    "1.0.0",
    "Lets agents read and open pull requests and issues, open tabs on GitHub pages, and run gh as you with your signed-in account.",
  ),
  builtin(
    "parallax",
    "Parallax scenes",
    "1.0.0",
    "Torvanel's member-card scenes behind a new chat, each layer moving with depth. It can change how a chat's background shows.",
  ),
  builtin(
    "browser-search",
    "Web Browser & Search",
    "1.2.0",
    "Built-in CDP browser inspection, page snapshots, live DOM navigation, and real-time documentation retrieval for autonomous agents.",
  ),
];

const isEntry = (v: unknown): v is PluginEntry =>
  !!v && typeof v === "object" && typeof (v as PluginEntry).id === "string" && typeof (v as PluginEntry).name === "string";

export function loadPlugins(): PluginEntry[] {
  const stored = readLocalJson<unknown>(LOCAL_KEYS.plugins, null);
  if (!Array.isArray(stored) || !stored.every(isEntry)) return DEFAULT_PLUGINS.map((p) => ({ ...p }));
  return stored;
}

export const savePlugins = (list: readonly PluginEntry[]) => writeLocalJson(LOCAL_KEYS.plugins, list);

export const pluginId = (name: string) => name.toLowerCase().replace(/[^a-z0-9_-]+/g, "-");

export const missingBuiltins = (list: readonly PluginEntry[]) => DEFAULT_PLUGINS.filter((d) => !list.some((p) => p.id === d.id));

export function customPlugin(name: string, description: string): PluginEntry | null {
  if (!name.trim()) return null;
  return {
    id: pluginId(name),
    name: name.trim(),
    author: "You",
    description: description.trim() || "Custom plugin integration for Torvanel.",
    version: "1.0.0",
    enabled: true,
    isCustom: true,
  };
}

export function filterPlugins(list: readonly PluginEntry[], tab: "installed" | "yours", search: string): PluginEntry[] {
  const q = search.trim().toLowerCase();
  return list.filter((p) => (tab === "yours") === !!p.isCustom && (!q || [p.name, p.description, p.author].some((t) => t.toLowerCase().includes(q))));
}
