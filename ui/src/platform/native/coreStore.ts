// A small key-value store over torvanel-core.json, shared by several logical files: a key of
// the core file is stored as itself, a key of another logical file as "<file>:<key>". Outside
// the desktop host, or when the store fails, local storage keeps the value under
// "torvanel-core:<stored key>". Neither function ever rejects.
import { isDesktopHost, LazyStore } from "../host";
import { CORE_FALLBACK_PREFIX, CORE_FILE, readLocal, removeLocal, STORE_FILES, writeLocal } from "../localState";

const core = new LazyStore(CORE_FILE, { autoSave: STORE_FILES.core.autoSave });

export function storedKey(file: string, key: string): string {
  return file === CORE_FILE ? key : `${file}:${key}`;
}

function fallbackGet<T>(stored: string): T | null {
  const text = readLocal(CORE_FALLBACK_PREFIX + stored);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

function fallbackSet(stored: string, value: unknown): void {
  if (value === null || value === undefined) {
    removeLocal(CORE_FALLBACK_PREFIX + stored);
    return;
  }
  try {
    writeLocal(CORE_FALLBACK_PREFIX + stored, JSON.stringify(value));
  } catch {
    // a value that cannot be written as JSON is not kept
  }
}

export async function storeGet<T = unknown>(file: string, key: string): Promise<T | null> {
  const stored = storedKey(file, key);
  if (isDesktopHost()) {
    try {
      const value = await core.get<T>(stored);
      return value === undefined ? null : value;
    } catch (error) {
      console.error(`storeGet failed for ${stored}`, error);
    }
  }
  return fallbackGet<T>(stored);
}

// A null or undefined value deletes the key.
export async function storeSet(file: string, key: string, value: unknown): Promise<void> {
  const stored = storedKey(file, key);
  if (isDesktopHost()) {
    try {
      if (value === null || value === undefined) await core.delete(stored);
      else await core.set(stored, value);
      return;
    } catch (error) {
      console.error(`storeSet failed for ${stored}`, error);
    }
  }
  fallbackSet(stored, value);
}
