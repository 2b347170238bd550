// Relays a chat-completion request to a local model server for the agent: the model's preset
// picks the server's address and the model id it knows, and the request goes through the
// guarded proxy with private addresses allowed.
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import type { Settings } from "../../../../platform/settings/schema";
import { LOCAL_DEFAULT_BASE, localPresetBaseSetting, localPresetForModel, resolveLocalModelId, type LocalPreset } from "../models/catalogue";
import { localProxyFetch, type FetchFn } from "../models/proxyFetch";
import { errorMessage, fail, ok, text, type ToolResult } from "./results";

const LABELS: Readonly<Record<LocalPreset, string>> = { lmstudio: "LM Studio", ollama: "Ollama", mlx: "MLX" };

type RelaySettings = Partial<Pick<Settings, "lmstudioBaseURL" | "ollamaBaseURL" | "mlxBaseURL" | "lmstudioModelId" | "ollamaModelId" | "mlxModelId">> & {
  openaiCompatibleBaseURL?: string;
  openaiCompatibleModelId?: string;
};

export function relayTarget(id: string, settings: RelaySettings): { base: string; label: string; model: string } {
  const preset = localPresetForModel(id);
  if (preset)
    return { base: localPresetBaseSetting(preset, settings) || LOCAL_DEFAULT_BASE[preset], label: LABELS[preset], model: resolveLocalModelId(id, settings) };
  const custom = (settings.openaiCompatibleBaseURL ?? "").trim();
  return {
    base: custom || LOCAL_DEFAULT_BASE.lmstudio,
    label: custom ? "OpenAI-compatible endpoint" : LABELS.lmstudio,
    model: (settings.openaiCompatibleModelId ?? "").trim() || id,
  };
}

export async function modelRelay(
  args: Record<string, unknown>,
  settings: RelaySettings = usePreferencesStore.getState() as RelaySettings,
  fetchFn: FetchFn = localProxyFetch,
): Promise<ToolResult> {
  const id = text(args.model).trim();
  if (!id) return fail("Local model relay received no model id. Open Settings → Models.");
  const { base, label, model } = relayTarget(id, settings);
  if (!base.trim()) return fail(`${label} endpoint not configured. Open Settings → Models.`);
  const hasTools = Array.isArray(args.tools) ? args.tools.length > 0 : args.tools !== undefined && args.tools !== null;
  const body: Record<string, unknown> = { model, messages: Array.isArray(args.messages) ? args.messages : [] };
  if (args.temperature !== undefined) body.temperature = args.temperature;
  if (args.max_tokens !== undefined) body.max_tokens = args.max_tokens;
  if (args.tools !== undefined) body.tools = args.tools;
  if (args.tool_choice !== undefined) body.tool_choice = args.tool_choice;
  else if (hasTools) body.tool_choice = "auto";
  let response: Response;
  try {
    response = await fetchFn(`${base.replace(/\/+$/, "")}/chat/completions`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch (e) {
    return fail(`Local endpoint unreachable: ${errorMessage(e)}`);
  }
  const raw = await response.text().catch(() => "");
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    parsed = undefined;
  }
  if (!response.ok || parsed === undefined) return fail(`Local endpoint ${response.status}: ${JSON.stringify(raw).slice(0, 300)}`);
  return ok(parsed);
}
