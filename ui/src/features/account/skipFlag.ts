// "Skip for now" on the sign-in screen: remembered in local storage so later starts go
// straight to the frame, and mirrored in a store so the gate reacts at once.
import { create } from "zustand";

import { LOCAL_KEYS, readLocal, writeLocal } from "../../platform/localState";

export const useSignInSkipped = create<{ skipped: boolean }>(() => ({ skipped: readLocal(LOCAL_KEYS.authSkipped) === "true" }));

export function skipSignIn(): void {
  writeLocal(LOCAL_KEYS.authSkipped, "true");
  useSignInSkipped.setState({ skipped: true });
}
