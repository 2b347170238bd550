// The Models & Keys page: the default chat model, inline autocomplete, compaction, the proxy
// route and the cards of the connected providers.
import { useEffect, useMemo, useState } from "react";

import { Badge, Button } from "../../../kit/controls/primitives";
import { Input, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Switch } from "../../../kit/controls/controls";
import { Icon } from "../../../kit/icons";
import { isMac } from "../../../platform/platform";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { randomUuid } from "../../../platform/ids";
import { configuredEndpointModels, ENDPOINT_GROUP, MODEL_CATALOGUE, PROVIDERS, providerInfo, type ProviderId } from "../../chat";
import { GroupBox, PageFrame, Row, Section } from "../blocks";
import { writeSetting } from "../write";
import { useProviderKeys } from "./keysState";
import { PROXY_PRESETS } from "./links";
import { EndpointCard, KeyCard, LocalCard } from "./ProviderCards";
import {
  aiCompleteShortcut,
  autocompleteChoice,
  autocompleteGroups,
  currentAutocompleteEntry,
  isConfigured,
  isKeyKind,
  LOCAL_SERVERS,
  type LocalServer,
} from "./rules";

function ChatModelRow({ openaiKey }: { openaiKey: boolean }) {
  const current = usePreferencesStore((s) => s.defaultModelId);
  const keys = useProviderKeys((s) => s.keys);
  const prefs = usePreferencesStore();
  const [open, setOpen] = useState(false);
  if (openaiKey)
    return (
      <Row
        title="Chat model"
        description="The model new chats start with."
        control={
          <span className="tv-settings-inline">
            GPT 5.6 Luna <span className="tv-settings-status">· Connected Account (Auto)</span> <Badge>Priority</Badge>
          </span>
        }
      />
    );
  const custom = configuredEndpointModels(prefs.customEndpoints ?? []);
  const entry = MODEL_CATALOGUE.find((m) => m.id === current) ?? custom.find((m) => m.id === current);
  // One choice of the list: choosing it makes it the chat model and closes the list.
  const option = (m: { id: string; label: string; description?: string }, rowKey?: string) => (
    <Row
      key={m.id}
      rowKey={rowKey}
      title={m.label}
      description={m.description}
      selected={m.id === current}
      control={m.id === current ? <Icon name="check" /> : undefined}
      onClick={() => {
        writeSetting("defaultModelId", m.id);
        setOpen(false);
      }}
    />
  );
  return (
    <div>
      <Row
        title="Chat model"
        description="The model new chats start with."
        control={
          <Button variant="outline" size="xs" aria-expanded={open} onClick={() => setOpen((v) => !v)} data-default-model>
            {entry ? `${entry.label} · ${entry.hint}` : current}
            <Icon name="chevron-down" />
          </Button>
        }
      />
      {open && (
        <div className="tv-settings-card" role="listbox" aria-label="Chat models">
          {PROVIDERS.filter((p) => MODEL_CATALOGUE.some((m) => m.provider === p.id)).map((p) => (
            <div key={p.id}>
              <div className="tv-settings-section-title">
                {p.label} <span className="tv-settings-status">{isConfigured(p.id, keys, prefs) ? "Ready" : "Key required"}</span>
              </div>
              {MODEL_CATALOGUE.filter((m) => m.provider === p.id).map((m) => option(m))}
            </div>
          ))}
          {custom.length > 0 && (
            <div data-endpoint-models>
              <div className="tv-settings-section-title">
                {ENDPOINT_GROUP} <span className="tv-settings-status">Ready</span>
              </div>
              {custom.map((m) => option(m, m.id))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function AutocompleteRows() {
  const prefs = usePreferencesStore();
  const keys = useProviderKeys((s) => s.keys);
  const groups = useMemo(() => autocompleteGroups(keys, prefs), [keys, prefs]);
  const current = currentAutocompleteEntry(prefs.autocompleteProvider, prefs.autocompleteModelId, groups);
  const on = prefs.autocompleteEnabled;
  const shortcut = aiCompleteShortcut(prefs.shortcuts, isMac);
  const provider = prefs.autocompleteProvider;
  const missingKey = on && isKeyKind(provider) && !keys[provider as ProviderId];
  return (
    <>
      <Row
        title="Autocomplete"
        description="Inline AI suggestions in the editor."
        control={
          <>
            <Switch checked={on} aria-label="Autocomplete" onCheckedChange={(v) => writeSetting("autocompleteEnabled", v)} />
            <Select
              disabled={!on}
              value={current?.id}
              onValueChange={(id) => {
                const entry = groups.flatMap((g) => g.entries).find((e) => e.id === id);
                if (!entry) return;
                const choice = autocompleteChoice(entry);
                writeSetting("autocompleteProvider", choice.autocompleteProvider);
                writeSetting("autocompleteModelId", choice.autocompleteModelId);
              }}
            >
              <SelectTrigger size="sm" aria-label="Autocomplete model">
                <SelectValue placeholder="Model" />
              </SelectTrigger>
              <SelectContent>
                {groups.map((g) =>
                  g.entries.map((e, i) => (
                    <SelectItem key={e.id} value={e.id} disabled={!g.connected}>
                      {i === 0 ? `${g.label}${g.connected ? "" : " · not connected"} — ` : ""}
                      {e.label}
                    </SelectItem>
                  )),
                )}
              </SelectContent>
            </Select>
          </>
        }
      />
      {on && (
        <Row
          title="Trigger"
          control={
            <Select value={prefs.autocompleteTrigger} onValueChange={(v) => writeSetting("autocompleteTrigger", v)}>
              <SelectTrigger size="sm" aria-label="Autocomplete trigger">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                <SelectItem value="auto">Automatic (as you type)</SelectItem>
                <SelectItem value="manual">Manual ({shortcut})</SelectItem>
              </SelectContent>
            </Select>
          }
        />
      )}
      {missingKey && <p className="tv-settings-status error">{providerInfo(provider)?.label ?? provider} isn&apos;t connected — add it below.</p>}
    </>
  );
}

function ProxySection() {
  const enabled = usePreferencesStore((s) => s.officialProxyEnabled);
  const mode = usePreferencesStore((s) => s.officialProxyMode);
  const url = usePreferencesStore((s) => s.officialProxyUrl);
  const [text, setText] = useState(url);
  useEffect(() => setText(url), [url]);
  return (
    <Section title="Proxy & Local Routers">
      <GroupBox>
        <Row
          title="Route provider requests through a proxy"
          description="Connect CLIProxyAPI, 9router, Ollama, LM Studio, or any OpenAI-compatible proxy endpoint."
          control={
            <Switch checked={enabled} aria-label="Route provider requests through a proxy" onCheckedChange={(v) => writeSetting("officialProxyEnabled", v)} />
          }
        />
        {enabled && (
          <Row
            stacked
            title="Proxy endpoint"
            value={<Badge variant="secondary">Active</Badge>}
            control={
              <>
                {PROXY_PRESETS.map((p) => (
                  <Button
                    key={p.id}
                    size="xs"
                    variant={p.id === mode ? "selectable" : "outline"}
                    aria-pressed={p.id === mode}
                    onClick={() => {
                      writeSetting("officialProxyMode", p.id);
                      if (p.url) {
                        setText(p.url);
                        writeSetting("officialProxyUrl", p.url);
                      }
                    }}
                  >
                    {p.label}
                  </Button>
                ))}
                <Input
                  aria-label="Proxy URL"
                  value={text}
                  onChange={(e) => setText(e.target.value)}
                  onBlur={() => writeSetting("officialProxyUrl", text.trim() || PROXY_PRESETS[0].url)}
                />
              </>
            }
          />
        )}
      </GroupBox>
    </Section>
  );
}

const LOCAL_OR_OPENROUTER = new Set<string>([...LOCAL_SERVERS, "openrouter"]);

function ProvidersSection() {
  const keys = useProviderKeys((s) => s.keys);
  const prefs = usePreferencesStore();
  const [added, setAdded] = useState<string[]>([]);
  const [menu, setMenu] = useState(false);
  const shownIds = PROVIDERS.filter(
    (p) => p.id !== "openai-compatible" && p.id !== "torvanel" && (added.includes(p.id) || isConfigured(p.id, keys, prefs)),
  ).map((p) => p.id);
  const cloud = PROVIDERS.filter((p) => isKeyKind(p.id) && !shownIds.includes(p.id));
  const local = LOCAL_SERVERS.filter((id) => !shownIds.includes(id));
  const add = (id: string) => {
    setAdded((a) => [...a, id]);
    setMenu(false);
  };
  const addEndpoint = () => {
    writeSetting("customEndpoints", [...prefs.customEndpoints, { id: randomUuid().slice(0, 8), name: "", baseURL: "", modelId: "", contextLimit: 128000 }]);
    setMenu(false);
  };
  const drop = (id: string) => setAdded((a) => a.filter((x) => x !== id));
  return (
    <Section title="Providers">
      <div className="tv-settings-inline">
        <Button size="xs" aria-expanded={menu} onClick={() => setMenu((v) => !v)}>
          <Icon name="plus" /> Add provider
        </Button>
      </div>
      {menu && (
        <div className="tv-settings-card" role="menu" aria-label="Add provider">
          <div className="tv-settings-section-title">Cloud</div>
          {cloud.map((p) => (
            <Button key={p.id} role="menuitem" variant="ghost" size="xs" onClick={() => add(p.id)}>
              {p.label}
            </Button>
          ))}
          <div className="tv-settings-section-title">Local & custom</div>
          {local.map((id) => (
            <Button key={id} role="menuitem" variant="ghost" size="xs" onClick={() => add(id)}>
              {providerInfo(id)?.label}
            </Button>
          ))}
          <Button role="menuitem" variant="ghost" size="xs" onClick={addEndpoint}>
            OpenAI Compatible
          </Button>
        </div>
      )}
      {shownIds.length === 0 && prefs.customEndpoints.length === 0 ? (
        <div className="tv-settings-card">
          <strong>No providers connected yet.</strong>
          <span className="tv-settings-status">Click &quot;Add provider&quot; to connect a cloud or local model source.</span>
        </div>
      ) : (
        <GroupBox>
          {shownIds.map((id) =>
            LOCAL_OR_OPENROUTER.has(id) ? (
              <LocalCard key={id} provider={id as LocalServer | "openrouter"} connected={isConfigured(id, keys, prefs)} onRemoved={() => drop(id)} />
            ) : (
              <KeyCard key={id} provider={id as ProviderId} onRemoved={() => drop(id)} />
            ),
          )}
          {prefs.customEndpoints.map((e) => (
            <EndpointCard key={e.id} endpoint={e} />
          ))}
        </GroupBox>
      )}
    </Section>
  );
}

export function ModelsPage() {
  const loaded = useProviderKeys((s) => s.loaded);
  const openaiKey = useProviderKeys((s) => !!s.keys.openai);
  const threshold = usePreferencesStore((s) => s.compactionThreshold);
  useEffect(() => void useProviderKeys.getState().load(), []);
  return (
    <PageFrame title="Models" description="Connect the providers you use. Keys live in your OS keychain and are used only by Torvanel.">
      {!loaded ? (
        <p className="tv-settings-status">Loading…</p>
      ) : (
        <>
          <Section title="Defaults">
            <GroupBox>
              <ChatModelRow openaiKey={openaiKey} />
              <AutocompleteRows />
            </GroupBox>
          </Section>
          <Section title="Context & Compaction">
            <GroupBox>
              <Row
                title="Auto-compaction threshold"
                description="Summarize older turns when context usage reaches this percentage."
                control={[70, 80, 90].map((n) => (
                  <Button
                    key={n}
                    size="xs"
                    variant={n === threshold ? "selectable" : "outline"}
                    aria-pressed={n === threshold}
                    onClick={() => writeSetting("compactionThreshold", n)}
                  >
                    {n} %
                  </Button>
                ))}
              />
            </GroupBox>
          </Section>
          <ProxySection />
          <ProvidersSection />
        </>
      )}
    </PageFrame>
  );
}
