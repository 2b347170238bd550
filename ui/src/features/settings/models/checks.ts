// Asking a provider or a local server whether it answers.
import { isNativeHarnessAvailable, native } from "../../../platform/native";
import type { ProviderProbe } from "../../../platform/native/replies/harness";
import { errorText } from "../write";

export const canValidate = () => isNativeHarnessAvailable();

export function validateProvider(provider: string, apiKey: string, baseURL?: string): Promise<ProviderProbe> {
  const request: Record<string, unknown> = { provider };
  if (apiKey) request.apiKey = apiKey;
  if (baseURL !== undefined) request.baseURL = baseURL;
  return native.harnessValidateProvider(request);
}

export const modelIds = (v: ProviderProbe) => v.models.map((m) => m.id).filter(Boolean);

// A key check's status line.
export async function keyCheckText(provider: string, apiKey: string): Promise<string> {
  try {
    const v = await validateProvider(provider, apiKey);
    if (v.ok) return `Verified · ${modelIds(v).length} models (${v.latencyMs}ms)`;
    return v.error ?? "Validation failed.";
  } catch (error) {
    return `Validation failed: ${errorText(error)}`;
  }
}

export const REACHABLE = "Reachable — server responded.";
export const UNREACHABLE = "Could not reach the server.";

export async function pingServer(baseUrl: string): Promise<boolean> {
  try {
    return (await native.lmPing(baseUrl)) > 0;
  } catch {
    return false;
  }
}
