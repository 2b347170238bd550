// The base address of the product's cloud API. A local-storage override may point it
// elsewhere, but only at https, or plain http on a loopback address: the account token is
// sent to whatever this names.
import { LOCAL_KEYS, readLocal, removeLocal } from "./localState";

export const BUILT_IN_API_BASE = "https://api.torvanel.app";
// Earlier hosts of the service; an override naming one is dropped.
const RETIRED_HOSTS: readonly string[] = ["api.kavri.app", "kavri-api.fly.dev"];

function isLoopbackHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, "").toLowerCase();
  return h === "localhost" || h === "::1" || /^127(\.\d{1,3}){3}$/.test(h);
}

function usableOverride(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === "https:") return url.hostname !== "";
  return url.protocol === "http:" && isLoopbackHost(url.hostname);
}

function hostOf(text: string): string | null {
  try {
    return new URL(text).hostname.toLowerCase();
  } catch {
    return null;
  }
}

// The API base without a trailing "/v1".
export function apiBase(): string {
  try {
    const raw = readLocal(LOCAL_KEYS.apiEndpoint);
    if (raw !== null && raw.trim() !== "") {
      const base = raw
        .trim()
        .replace(/\/v1\/?$/, "")
        .replace(/\/+$/, "");
      const host = hostOf(base);
      if (host !== null && RETIRED_HOSTS.includes(host)) removeLocal(LOCAL_KEYS.apiEndpoint);
      else if (usableOverride(base)) return base;
    }
  } catch {
    // storage trouble: the built-in address
  }
  return BUILT_IN_API_BASE;
}

export function apiV1(): string {
  return `${apiBase()}/v1`;
}
