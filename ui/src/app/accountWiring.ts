// Hands the account store to the chat's model keys: the chat sends whatever token the store
// holds, and forgets it at sign-out. The first token read also moves a token an older version
// left in local storage into the keyring.
import { configureAuth, getStoredToken, installRunnerConsent, useAuth } from "../features/account";
import { loadAccountToken, setAccountToken, setAccountTokenSource } from "../features/chat";

export function installAccountWiring(): void {
  let migrated = false;
  configureAuth({
    getToken: async () => {
      if (!migrated) {
        migrated = true;
        await loadAccountToken().catch(() => null);
      }
      return getStoredToken();
    },
  });
  setAccountTokenSource(() => useAuth.getState().token);
  installRunnerConsent();
  useAuth.subscribe((s, before) => {
    if (s.token !== before.token) setAccountToken(s.token);
  });
}
