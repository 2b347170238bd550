// Where the account token lives: the desktop keyring inside the host, local storage only in a
// plain page. Keyring trouble reads as "no token" and is logged, never thrown at the caller.
import { isDesktopHost } from "../../platform/host";
import { LOCAL_KEYS, readLocal, removeLocal, SECRET_ACCOUNTS, SECRET_SERVICE, writeLocal } from "../../platform/localState";
import { native } from "../../platform/native";

const present = (v: string | null | undefined) => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

export async function getStoredToken(): Promise<string | null> {
  if (!isDesktopHost()) return present(readLocal(LOCAL_KEYS.authToken)) ?? present(readLocal(LOCAL_KEYS.token));
  try {
    return present(await native.secretsGet(SECRET_SERVICE, SECRET_ACCOUNTS.authToken));
  } catch (error) {
    console.warn("[account] reading the token from the keyring failed:", String(error));
    return null;
  }
}

export async function setStoredToken(token: string): Promise<void> {
  if (!isDesktopHost()) {
    writeLocal(LOCAL_KEYS.authToken, token);
    return;
  }
  await native.secretsSet(SECRET_SERVICE, SECRET_ACCOUNTS.authToken, token);
}

export async function deleteStoredToken(): Promise<void> {
  removeLocal(LOCAL_KEYS.authToken);
  removeLocal(LOCAL_KEYS.token);
  if (!isDesktopHost()) return;
  await native.secretsDelete(SECRET_SERVICE, SECRET_ACCOUNTS.authToken).catch(() => {});
}
