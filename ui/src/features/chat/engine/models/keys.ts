// Provider keys, custom-endpoint keys and the account token in the desktop keyring (through
// the back end's secret commands, service "Torvanel"). No key is ever logged, kept in local
// storage inside the desktop host, or put into an error text.
import { isDesktopHost } from "../../../../platform/host";
import { LOCAL_KEYS, readLocal, removeLocal, SECRET_ACCOUNTS, SECRET_SERVICE } from "../../../../platform/localState";
import { native } from "../../../../platform/native/native";
import { customEndpointAccount, KEY_PROVIDERS, providerInfo, PROVIDERS, type ProviderId } from "./catalogue";
import { errorText } from "../../../../platform/strings";

export type ApiKeys = Record<ProviderId, string | null>;

export function emptyApiKeys(): ApiKeys {
  return Object.fromEntries(PROVIDERS.map((row) => [row.id, null])) as ApiKeys;
}

// The keyring's last error, for the settings' status line.
let lastError: string | null = null;

export interface KeychainStatus {
  available: boolean;
  lastError: string | null;
}

export function keychainStatus(): KeychainStatus {
  return { available: lastError === null, lastError };
}

const present = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

// One read; a failure is remembered as the keyring's last error and reads as absent.
async function tryRead(account: string): Promise<{ ok: boolean; value: string | null }> {
  try {
    const value = present(await native.secretsGet(SECRET_SERVICE, account));
    lastError = null;
    return { ok: true, value };
  } catch (error) {
    lastError = `secrets_get(${account}): ${errorText(error)}`;
    return { ok: false, value: null };
  }
}

const readOne = async (account: string) => (await tryRead(account)).value;

// Reads many accounts at once, falling back to one read each. Fails with "Keychain
// unavailable" only when every single read failed.
async function readMany(accounts: readonly string[]): Promise<Array<string | null>> {
  if (accounts.length === 0) return [];
  let answers: unknown;
  try {
    answers = await native.secretsGetAll(SECRET_SERVICE, [...accounts]);
  } catch {
    const reads = [];
    for (const account of accounts) reads.push(await tryRead(account));
    if (reads.every((r) => !r.ok)) throw new Error(lastError ? `Keychain unavailable: ${lastError}` : "Keychain unavailable");
    return reads.map((r) => r.value);
  }
  const values: Array<string | null> = accounts.map((_, i) => present(Array.isArray(answers) ? answers[i] : null));
  // Nothing at all: the first is read alone, so that a locked or missing keyring shows in the
  // status (the batch read answers null for an account it could not read).
  if (!values.some((v) => v !== null)) {
    const first = await tryRead(accounts[0]);
    if (!first.ok) throw new Error(`Keychain unavailable: ${lastError}`);
    values[0] = first.value;
  }
  return values;
}

export async function loadApiKey(provider: ProviderId): Promise<string | null> {
  const account = providerInfo(provider)?.account;
  if (!account) return null;
  return readOne(account);
}

export async function loadAllApiKeys(): Promise<ApiKeys> {
  const keys = emptyApiKeys();
  const values = await readMany(KEY_PROVIDERS.map((row) => row.account!));
  KEY_PROVIDERS.forEach((row, i) => (keys[row.id] = values[i] ?? null));
  return keys;
}

export async function saveApiKey(provider: ProviderId, key: string): Promise<void> {
  const account = providerInfo(provider)?.account;
  if (!account) throw new Error(`${provider} does not use an API key`);
  const trimmed = key.trim();
  if (!trimmed) throw new Error("API key is empty");
  await native.secretsSet(SECRET_SERVICE, account, trimmed);
}

export async function deleteApiKey(provider: ProviderId): Promise<void> {
  const account = providerInfo(provider)?.account;
  if (!account) return;
  await native.secretsDelete(SECRET_SERVICE, account).catch(() => {});
}

export async function loadCustomEndpointKey(endpointId: string): Promise<string | null> {
  return readOne(customEndpointAccount(endpointId));
}

export async function loadCustomEndpointKeys(endpointIds: readonly string[]): Promise<Record<string, string>> {
  const values = await readMany(endpointIds.map(customEndpointAccount));
  const out: Record<string, string> = {};
  endpointIds.forEach((id, i) => {
    const v = values[i];
    if (v) out[id] = v;
  });
  return out;
}

export async function saveCustomEndpointKey(endpointId: string, key: string): Promise<void> {
  const trimmed = key.trim();
  if (!trimmed) throw new Error("API key is empty");
  await native.secretsSet(SECRET_SERVICE, customEndpointAccount(endpointId), trimmed);
}

export async function deleteCustomEndpointKey(endpointId: string): Promise<void> {
  await native.secretsDelete(SECRET_SERVICE, customEndpointAccount(endpointId)).catch(() => {});
}

// The account token. Inside the desktop host it lives in the keyring only: a copy found
// under the local-storage keys is moved there once, and the copies are removed only after
// the keyring holds a token. Outside the host (a plain page) local storage is all there is.
let accountToken: string | null = null;
let tokenSource: (() => string | null) | null = null;

// The sign-in store installs its own reader here.
export function setAccountTokenSource(source: (() => string | null) | null): void {
  tokenSource = source;
}

export function setAccountToken(token: string | null): void {
  accountToken = token && token.trim() ? token.trim() : null;
}

const LOCAL_TOKEN_KEYS = [LOCAL_KEYS.authToken, LOCAL_KEYS.token] as const;

function localToken(): string | null {
  for (const key of LOCAL_TOKEN_KEYS) {
    const v = readLocal(key);
    if (v && v.trim()) return v.trim();
  }
  return null;
}

export function getAccountToken(): string | null {
  const fromSource = tokenSource?.();
  if (fromSource) return fromSource;
  if (accountToken) return accountToken;
  return isDesktopHost() ? null : localToken();
}

let loadingToken: Promise<string | null> | null = null;

export function loadAccountToken(): Promise<string | null> {
  if (!loadingToken) loadingToken = migrateAndLoadToken();
  const started = loadingToken;
  started.catch(() => {
    if (loadingToken === started) loadingToken = null;
  });
  return started;
}

async function migrateAndLoadToken(): Promise<string | null> {
  if (!isDesktopHost()) {
    accountToken = localToken();
    return accountToken;
  }
  let stored: string | null;
  try {
    const value = await native.secretsGet(SECRET_SERVICE, SECRET_ACCOUNTS.authToken);
    stored = typeof value === "string" && value !== "" ? value : null;
    lastError = null;
  } catch (error) {
    lastError = `secrets_get(${SECRET_ACCOUNTS.authToken}): ${errorText(error)}`;
    // No keyring: the local copy stays where it is, so nothing is lost; it is not used here.
    loadingToken = null;
    return null;
  }
  const local = localToken();
  if (!stored && local) {
    try {
      await native.secretsSet(SECRET_SERVICE, SECRET_ACCOUNTS.authToken, local);
      stored = local;
    } catch (error) {
      lastError = `secrets_set(${SECRET_ACCOUNTS.authToken}): ${errorText(error)}`;
      loadingToken = null;
      return null;
    }
  }
  if (stored) for (const key of LOCAL_TOKEN_KEYS) removeLocal(key);
  accountToken = stored;
  return stored;
}

// Test seam: forget what was loaded.
export function resetKeyState(): void {
  lastError = null;
  accountToken = null;
  tokenSource = null;
  loadingToken = null;
}
