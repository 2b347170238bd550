// Around the whole frame: checks the stored sign-in once, shows a spinner while it does, then
// the sign-in screen until the user signs in or skips, and the frame after that.
import { useStartupPaintMark } from "../../platform/startupMarks";
import { useEffect, useLayoutEffect, type ReactNode } from "react";

import { Spinner } from "../../kit/controls/primitives";
import { SignInScreen } from "./SignInScreen";
import { dropSignInOutline } from "./signInOutline";
import { useSignInSkipped } from "./skipFlag";
import { checkAuth, useAuth } from "./useAuth";
import "./account.css";

let checked = false;

export function AuthGate({ children }: { children: ReactNode }) {
  const isChecking = useAuth((s) => s.isChecking);
  const isAuthenticated = useAuth((s) => s.isAuthenticated);
  const skipped = useSignInSkipped((s) => s.skipped);
  useEffect(() => {
    if (checked) return;
    checked = true;
    void checkAuth();
  }, []);
  useStartupPaintMark(isChecking ? "auth-checking" : "auth-checked");
  // A skip made while the check still runs (the end-to-end harness does that) goes straight on.
  const framed = skipped || (!isChecking && isAuthenticated);
  // The document drew the sign-in screen's outline; over the check's spinner it stays.
  useLayoutEffect(() => {
    if (framed) dropSignInOutline();
  }, [framed]);
  if (framed) return <>{children}</>;
  if (isChecking) {
    return (
      <div className="tv-signin" data-testid="sign-in-checking">
        <Spinner size={24} />
      </div>
    );
  }
  return <SignInScreen />;
}
