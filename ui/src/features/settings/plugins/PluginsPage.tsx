// The Plugins page: the page-local list of plugin entries, built-in and the user's own.
import { useState } from "react";

import { Badge, Button } from "../../../kit/controls/primitives";
import { Input, Switch, Textarea } from "../../../kit/controls/controls";
import { Icon, type IconName } from "../../../kit/icons";
import { PageFrame } from "../blocks";
import { customPlugin, filterPlugins, loadPlugins, missingBuiltins, savePlugins, type PluginEntry } from "./rules";

const ICONS: Record<string, IconName> = { git: "git", github: "git", parallax: "image", "browser-search": "globe" };

function PluginCard({ p, onChange, onRemove }: { p: PluginEntry; onChange(next: PluginEntry): void; onRemove(): void }) {
  const [configuring, setConfiguring] = useState(false);
  const [enabled, setEnabled] = useState(p.enabled);
  const [notes, setNotes] = useState(p.description);
  return (
    <div className="tv-settings-card" data-plugin={p.id}>
      <div className="tv-settings-card-header">
        <Icon name={ICONS[p.id] ?? "plug"} />
        <span className="tv-settings-row-text">
          <strong>{p.name}</strong>
          <span className="tv-settings-status">by {p.author}</span>
          <span className="tv-settings-row-description">{p.description}</span>
        </span>
        <Badge variant="outline">{p.version}</Badge>
        <Button size="icon-xs" variant="ghost" aria-label="Configure plugin" onClick={() => setConfiguring((c) => !c)}>
          <Icon name="edit" />
        </Button>
        <Switch checked={p.enabled} aria-label={`Toggle ${p.name}`} onCheckedChange={(v) => onChange({ ...p, enabled: v })} />
        <Button size="icon-xs" variant="ghost" aria-label="Uninstall plugin" onClick={onRemove}>
          <Icon name="trash" />
        </Button>
      </div>
      {configuring && (
        <div className="tv-settings-field">
          <strong>Configure {p.name}</strong>
          <span className="tv-settings-status">
            ID: {p.id} · v{p.version} · by {p.author}
          </span>
          <Switch checked={enabled} aria-label={`Enable ${p.name}`} onCheckedChange={setEnabled} />
          <label className="tv-settings-field">
            <span>Description / Notes</span>
            <Textarea aria-label="Description / Notes" value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
          <div className="tv-settings-inline">
            <Button size="xs" variant="outline" onClick={() => setConfiguring(false)}>
              Cancel
            </Button>
            <Button
              size="xs"
              onClick={() => {
                onChange({ ...p, enabled, description: notes.trim() ? notes : p.description });
                setConfiguring(false);
              }}
            >
              Save
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

export function PluginsPage() {
  const [list, setList] = useState(loadPlugins);
  const [tab, setTab] = useState<"installed" | "yours">("installed");
  const [search, setSearch] = useState("");
  const [installing, setInstalling] = useState(false);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const write = (next: PluginEntry[]) => {
    setList(next);
    savePlugins(next);
  };
  const missing = missingBuiltins(list);
  const shown = filterPlugins(list, tab, search);
  const custom = list.filter((p) => p.isCustom).length;
  return (
    <PageFrame title="Plugins" description="What plugins add to Torvanel on each of your computers, and the tools they give your agents.">
      <div className="tv-settings-inline" role="tablist">
        <Button
          size="xs"
          role="tab"
          aria-selected={tab === "installed"}
          variant={tab === "installed" ? "default" : "outline"}
          onClick={() => setTab("installed")}
        >
          Installed {list.length - custom}
        </Button>
        <Button size="xs" role="tab" aria-selected={tab === "yours"} variant={tab === "yours" ? "default" : "outline"} onClick={() => setTab("yours")}>
          Yours {custom}
        </Button>
        <Input aria-label="Search plugins" placeholder="Search plugins" value={search} onChange={(e) => setSearch(e.target.value)} />
        {missing.length > 0 && (
          <Button size="xs" variant="outline" onClick={() => write([...list, ...missing.map((m) => ({ ...m }))])}>
            Restore built-ins ({missing.length})
          </Button>
        )}
        <Button size="xs" onClick={() => setInstalling((i) => !i)}>
          Install
        </Button>
      </div>
      {installing && (
        <div className="tv-settings-card" data-plugin-install>
          <strong>Install Custom Plugin</strong>
          <Input aria-label="Plugin Name" placeholder="Plugin Name (e.g. Docker Tools, Jira Link)" value={name} onChange={(e) => setName(e.target.value)} />
          <Textarea
            aria-label="Description"
            placeholder="Description (what capabilities this gives your agents)"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
          <Button
            size="xs"
            onClick={() => {
              const entry = customPlugin(name, description);
              if (!entry) return;
              write([...list, entry]);
              setName("");
              setDescription("");
              setInstalling(false);
            }}
          >
            Add to Plugins
          </Button>
        </div>
      )}
      {shown.length === 0 ? (
        <p className="tv-settings-empty">
          {tab === "yours" && !search.trim()
            ? "You haven't created any custom plugins yet. Click Install to add one."
            : "No plugins found matching your search."}
        </p>
      ) : (
        shown.map((p) => (
          <PluginCard
            key={p.id}
            p={p}
            onChange={(next) => write(list.map((x) => (x.id === p.id ? next : x)))}
            onRemove={() => write(list.filter((x) => x.id !== p.id))}
          />
        ))
      )}
    </PageFrame>
  );
}
