// The cards of the Providers section: a cloud provider's key, a local server or OpenRouter,
// and a custom OpenAI-compatible endpoint.
import { useState } from "react";

import { Badge, Button } from "../../../kit/controls/primitives";
import { Input } from "../../../kit/controls/controls";
import { Icon } from "../../../kit/icons";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import type { CustomEndpoint, SettingKey } from "../../../platform/settings/schema";
import { DEFAULT_MODEL_ID, providerInfo, useChatStore, type ProviderId } from "../../chat";
import { errorText, openLink, writeSetting } from "../write";
import { canValidate, keyCheckText, modelIds, pingServer, REACHABLE, UNREACHABLE, validateProvider } from "./checks";
import { BlurField, KeyField } from "./fields";
import { useProviderKeys } from "./keysState";
import { ENDPOINT_HELP, LOCAL_HELP, OPENROUTER_MODELS, PROVIDER_CONSOLES } from "./links";
import { keyProblem, maskKey, parseContextLimit, removeEndpoint, type LocalServer } from "./rules";

function CardHeader({
  label,
  connected,
  link,
  linkLabel,
  onRemove,
  removeLabel = "Remove provider",
}: {
  label: string;
  connected: boolean;
  link?: string;
  linkLabel?: string;
  onRemove(): void;
  removeLabel?: string;
}) {
  return (
    <div className="tv-settings-card-header">
      <Icon name="agent" />
      <strong>{label}</strong>
      {connected && <Badge variant="secondary">Connected</Badge>}
      {link && (
        <Button variant="link" size="xs" onClick={() => openLink(link)}>
          {linkLabel}
        </Button>
      )}
      <Button variant="ghost" size="xs" onClick={onRemove}>
        {removeLabel}
      </Button>
    </div>
  );
}

// A cloud provider's key: edit mode until a key is stored, then the masked key.
export function KeyCard({ provider, onRemoved }: { provider: ProviderId; onRemoved(): void }) {
  const info = providerInfo(provider)!;
  const stored = useProviderKeys((s) => s.keys[provider]);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const edit = editing || !stored;
  const optional = info.key === "optional";

  const save = async () => {
    const problem = keyProblem(provider, text);
    if (problem) return setError(problem);
    try {
      await useProviderKeys.getState().setKey(provider, text.trim());
      setText("");
      setError(null);
      setEditing(false);
    } catch (e) {
      setError(`Failed to save: ${errorText(e)}`);
    }
  };
  const check = async (key: string) => {
    if (!key && !optional) return;
    setStatus("Testing…");
    setStatus(await keyCheckText(provider, key));
  };

  return (
    <div className="tv-settings-card" data-provider-card={provider}>
      <CardHeader
        label={info.label}
        connected={!!stored}
        link={PROVIDER_CONSOLES[provider]}
        linkLabel="Get key"
        onRemove={() =>
          void useProviderKeys
            .getState()
            .setKey(provider, null)
            .catch(() => {})
            .then(onRemoved)
        }
      />
      {edit ? (
        <div className="tv-settings-inline">
          <Input
            type={shown ? "text" : "password"}
            aria-label={`${info.label} API key`}
            placeholder={info.keyPrefix ? `${info.keyPrefix}…` : "Paste API key"}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void save();
              else if (e.key === "Escape" && stored) {
                e.stopPropagation();
                setEditing(false);
                setText("");
                setError(null);
              }
            }}
          />
          <Button variant="ghost" size="icon-xs" aria-label={shown ? "Hide key" : "Show key"} onClick={() => setShown((v) => !v)}>
            <Icon name="search" />
          </Button>
          <Button size="xs" onClick={() => void save()}>
            Save
          </Button>
          {text && canValidate() && (
            <Button variant="outline" size="xs" onClick={() => void check(text.trim())}>
              Test
            </Button>
          )}
        </div>
      ) : (
        <div className="tv-settings-inline">
          <span className="tv-settings-mono" data-masked-key>
            {maskKey(stored!)}
          </span>
          {canValidate() && (
            <Button variant="outline" size="xs" onClick={() => void check(stored!)}>
              Verify
            </Button>
          )}
          <Button variant="ghost" size="xs" onClick={() => setEditing(true)}>
            Replace
          </Button>
        </div>
      )}
      {error && (
        <span className="tv-settings-status error" data-key-error>
          {error}
        </span>
      )}
      {status && (
        <span className="tv-settings-status" data-check-status>
          {status}
        </span>
      )}
    </div>
  );
}

function PingButton({ url, onResult }: { url: string; onResult(text: string): void }) {
  return (
    <Button
      variant="outline"
      size="xs"
      disabled={!url.trim()}
      onClick={() => {
        onResult("Testing…");
        void pingServer(url.trim()).then((ok) => onResult(ok ? REACHABLE : UNREACHABLE));
      }}
    >
      Test
    </Button>
  );
}

const writeIfChanged = (key: SettingKey, before: string, text: string) => {
  const t = text.trim();
  if (t !== before) writeSetting(key, t as never);
};

// LM Studio, MLX, Ollama and OpenRouter: a base URL (not for OpenRouter), a model id and, for
// OpenRouter, its key.
export function LocalCard({ provider, connected, onRemoved }: { provider: LocalServer | "openrouter"; connected: boolean; onRemoved(): void }) {
  const info = providerInfo(provider)!;
  const help = LOCAL_HELP[provider];
  const baseKey = provider === "openrouter" ? null : (`${provider}BaseURL` as const);
  const modelKey = `${provider}ModelId` as const;
  const base = usePreferencesStore((s) => (baseKey ? s[baseKey] : ""));
  const model = usePreferencesStore((s) => s[modelKey]);
  const key = useProviderKeys((s) => s.keys.openrouter);
  const [baseText, setBaseText] = useState(base);
  const [status, setStatus] = useState<string | null>(null);

  const remove = async () => {
    writeSetting(modelKey, "");
    if (provider === "openrouter")
      await useProviderKeys
        .getState()
        .setKey("openrouter", null)
        .catch(() => {});
    onRemoved();
  };
  return (
    <div className="tv-settings-card" data-provider-card={provider}>
      <CardHeader label={info.label} connected={connected} link={PROVIDER_CONSOLES[provider]} linkLabel="Docs" onRemove={() => void remove()} />
      <p className="tv-settings-status">{help.description}</p>
      {baseKey && (
        <label className="tv-settings-field">
          <span>Base URL</span>
          <span className="tv-settings-inline">
            <Input
              value={baseText}
              placeholder={help.basePlaceholder}
              onChange={(e) => setBaseText(e.target.value)}
              onBlur={() => writeIfChanged(baseKey, base, baseText)}
            />
            <PingButton url={baseText} onResult={setStatus} />
          </span>
        </label>
      )}
      {status && (
        <span className="tv-settings-status" data-check-status>
          {status}
        </span>
      )}
      <BlurField label="Model ID" value={model} placeholder={help.placeholder} mono commit={(t) => writeIfChanged(modelKey, model, t)} />
      {provider === "openrouter" && (
        <KeyField
          stored={key}
          placeholder="sk-or-…"
          onRemove={() =>
            void useProviderKeys
              .getState()
              .setKey("openrouter", null)
              .catch(() => {})
          }
          onSave={async (text) => {
            const problem = keyProblem("openrouter", text);
            if (problem) return problem;
            return useProviderKeys
              .getState()
              .setKey("openrouter", text.trim())
              .then(
                () => null,
                (e) => `Failed to save: ${errorText(e)}`,
              );
          }}
        />
      )}
      {!model.trim() && help.hint && (
        <span className="tv-settings-status">
          {provider === "openrouter" ? (
            <Button variant="link" size="xs" onClick={() => openLink(OPENROUTER_MODELS)}>
              {help.hint}
            </Button>
          ) : (
            help.hint
          )}
        </span>
      )}
    </div>
  );
}

const updateEndpoint = (id: string, patch: Partial<CustomEndpoint>) =>
  writeSetting(
    "customEndpoints",
    usePreferencesStore.getState().customEndpoints.map((e) => (e.id === id ? { ...e, ...patch } : e)),
  );

export function removeCustomEndpoint(id: string): void {
  const prefs = usePreferencesStore.getState();
  const chat = useChatStore.getState();
  void useProviderKeys
    .getState()
    .setEndpointKey(id, null)
    .catch(() => {});
  const r = removeEndpoint(id, prefs, chat.selectedModelId, DEFAULT_MODEL_ID);
  if (r.favoriteModelIds.length !== prefs.favoriteModelIds.length) writeSetting("favoriteModelIds", r.favoriteModelIds);
  if (r.recentModelIds.length !== prefs.recentModelIds.length) writeSetting("recentModelIds", r.recentModelIds);
  if (r.selectedModelId !== null) chat.setSelectedModelId(r.selectedModelId);
  writeSetting("customEndpoints", r.customEndpoints);
}

export function EndpointCard({ endpoint }: { endpoint: CustomEndpoint }) {
  const key = useProviderKeys((s) => s.endpointKeys[endpoint.id] ?? null);
  const [open, setOpen] = useState(!endpoint.baseURL);
  const [baseText, setBaseText] = useState(endpoint.baseURL);
  const [typedKey, setTypedKey] = useState("");
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [found, setFound] = useState<string[]>([]);
  // A test that failed outranks the configuration: the card never says connected beside it.
  const [failed, setFailed] = useState(false);
  const connected = !failed && !!endpoint.baseURL.trim() && !!endpoint.modelId.trim();

  const test = async () => {
    setStatus("Testing…");
    setError(null);
    const answer = (ok: boolean) => (setFailed(!ok), setStatus(ok ? REACHABLE : UNREACHABLE));
    if (!canValidate()) return answer(await pingServer(baseText.trim()));
    try {
      const v = await validateProvider("openai-compatible", typedKey.trim() || key || "", baseText.trim());
      setFound(modelIds(v).slice(0, 8));
      answer(v.ok);
      if (!v.ok) setError(v.error || "Endpoint check failed.");
    } catch (e) {
      answer(false);
      setError(errorText(e) || "Endpoint check failed.");
    }
  };

  return (
    <div className="tv-settings-card" data-endpoint-card={endpoint.id}>
      <div className="tv-settings-card-header">
        <Button variant="ghost" size="xs" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <Icon name={open ? "chevron-down" : "chevron-right"} />
          <strong>{endpoint.name.trim() || "OpenAI Compatible"}</strong>
          {endpoint.modelId && <span className="tv-settings-mono">{endpoint.modelId}</span>}
        </Button>
        {connected && <Badge variant="secondary">Connected</Badge>}
        <Button variant="ghost" size="xs" onClick={() => removeCustomEndpoint(endpoint.id)}>
          Remove endpoint
        </Button>
      </div>
      {open && (
        <>
          <p className="tv-settings-status">{ENDPOINT_HELP.description}</p>
          <BlurField
            label="Name"
            value={endpoint.name}
            placeholder="OpenAI Compatible"
            commit={(t) => t.trim() !== endpoint.name && updateEndpoint(endpoint.id, { name: t.trim() })}
          />
          <label className="tv-settings-field">
            <span>Base URL</span>
            <span className="tv-settings-inline">
              <Input
                value={baseText}
                placeholder={ENDPOINT_HELP.basePlaceholder}
                onChange={(e) => setBaseText(e.target.value)}
                onBlur={() => baseText.trim() !== endpoint.baseURL && updateEndpoint(endpoint.id, { baseURL: baseText.trim() })}
              />
              <Button variant="outline" size="xs" disabled={!baseText.trim()} onClick={() => void test()}>
                Test
              </Button>
            </span>
          </label>
          {status && (
            <span className="tv-settings-status" data-check-status>
              {status}
            </span>
          )}
          <BlurField
            label="Model ID"
            name="model-id"
            value={endpoint.modelId}
            placeholder={ENDPOINT_HELP.placeholder}
            mono
            commit={(t) => t.trim() !== endpoint.modelId && updateEndpoint(endpoint.id, { modelId: t.trim() })}
          />
          {found.length > 0 && (
            <div className="tv-settings-chips" data-found-models>
              {found.map((id) => (
                <Button key={id} variant="outline" size="xs" onClick={() => updateEndpoint(endpoint.id, { modelId: id })}>
                  {id}
                </Button>
              ))}
            </div>
          )}
          {error && <span className="tv-settings-status error">{error}</span>}
          <BlurField
            label="Context"
            value={String(endpoint.contextLimit)}
            commit={(t) => {
              const limit = parseContextLimit(t);
              if (limit !== null && limit !== endpoint.contextLimit) updateEndpoint(endpoint.id, { contextLimit: limit });
            }}
          />
          {key ? (
            <KeyField
              stored={key}
              onSave={async () => null}
              onRemove={() =>
                void useProviderKeys
                  .getState()
                  .setEndpointKey(endpoint.id, null)
                  .catch(() => {})
              }
            />
          ) : (
            <div className="tv-settings-field">
              <span>API key</span>
              <span className="tv-settings-inline">
                <Input type="password" aria-label="API key" placeholder="Optional" value={typedKey} onChange={(e) => setTypedKey(e.target.value)} />
                <Button
                  size="xs"
                  onClick={() => {
                    if (!typedKey.trim()) return;
                    void useProviderKeys
                      .getState()
                      .setEndpointKey(endpoint.id, typedKey.trim())
                      .then(
                        () => setTypedKey(""),
                        (e) => setError(`Failed to save: ${errorText(e)}`),
                      );
                  }}
                >
                  Save
                </Button>
              </span>
            </div>
          )}
        </>
      )}
    </div>
  );
}
