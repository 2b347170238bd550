// Speech-transcript clean-up: one short text generation with the chosen model.
import { generateText } from "ai";

import { DEFAULT_CLEANUP_PROMPT } from "../../../../platform/settings/schema";
import { loadModelClients } from "./clients";
import { buildConfiguredLanguageModel, type FactoryOptions } from "./factory";
import type { ApiKeys } from "./keys";

export interface CleanupRequest {
  text: string;
  modelId: string;
  apiKeys: Partial<ApiKeys>;
  customPrompt?: string | null;
  factoryOptions?: FactoryOptions;
}

export async function cleanupTranscript(request: CleanupRequest): Promise<string> {
  const text = request.text.trim();
  if (!text) return request.text;
  await loadModelClients();
  const model = buildConfiguredLanguageModel(request.modelId, request.apiKeys, request.factoryOptions ?? {});
  const custom = request.customPrompt?.trim();
  const result = await generateText({
    model,
    system: custom || DEFAULT_CLEANUP_PROMPT,
    prompt: text,
    maxOutputTokens: 1024,
  });
  const answer = result.text.trim();
  return answer || text;
}
