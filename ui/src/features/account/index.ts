// The product account: sign-in state and its screens.
export {
  AUTH_REQUIRED_CONNECTOR_ERROR,
  cancelFlow,
  checkAuth,
  configureAuth,
  isTorvanelAccountSignedIn,
  loginWithApiKey,
  logout,
  startOAuthFlow,
  useAuth,
  installRunnerConsent,
  type AuthState,
  type OAuthProvider,
} from "./useAuth";
export type { AccountUser } from "./cloudAuth";
export { generatePkcePair } from "./pkce";
export { deleteStoredToken, getStoredToken, setStoredToken } from "./tokenStorage";
export { AuthGate } from "./AuthGate";
export { BrowserSignIn } from "./BrowserSignIn";
export { skipSignIn } from "./skipFlag";
export { installAccountTestHandle } from "./testHandle";
export { SetupWizard } from "./setup/SetupWizard";
export { getDesktopRelayClient } from "./runner/relayHost";
export { loadSyncedDevices, revokeSyncedDevice, updateSyncedDevice } from "./runner/accountDevices";
export { deviceCounts, deviceDescription, type RunnerPatch, type RunnerRecord } from "./runner/devices";
