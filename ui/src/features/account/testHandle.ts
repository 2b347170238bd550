// The account store for end-to-end tests: the harness skips the sign-in screen through it
// before earlier suites look at the frame.
import { addToTestHandle } from "../../platform/testHandle";
import { measureSignIn } from "./signInOutline";
import { skipSignIn } from "./skipFlag";
import { getDesktopRelayClient, relaySeams } from "./runner/relayHost";
import { loginWithApiKey, logout, useAuth } from "./useAuth";

export function installAccountTestHandle(): void {
  addToTestHandle("account", {
    skip: skipSignIn,
    measureSignIn,
    logout,
    signInWithKey: loginWithApiKey,
    state: () => useAuth.getState(),
    relaySeams,
    runner: () => {
      const c = getDesktopRelayClient();
      return c ? { runnerId: c.runnerId, enabled: c.enabled, permissions: c.permissions } : null;
    },
  });
}
