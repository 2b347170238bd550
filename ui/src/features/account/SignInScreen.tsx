// The full-window sign-in screen in front of the frame: the browser sign-in with Google or
// GitHub, or an account API key, and "Skip for now".
import { useStartupPaintMark } from "../../platform/startupMarks";
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";

import { Button, Kbd, Spinner } from "../../kit/controls/primitives";
import { Input } from "../../kit/controls/controls";
import { keepSignInPlanWhenSettled, signInOutlineState, takeOverSignInOutline } from "./signInOutline";
import { skipSignIn } from "./skipFlag";
import { PROVIDER_NAMES } from "./BrowserSignIn";
import { cancelFlow, loginWithApiKey, startOAuthFlow, useAuth } from "./useAuth";
import "./account.css";

export function SignInScreen() {
  useStartupPaintMark("signin-painted");
  // Signed out, the next start draws this screen's outline, not a chat's.
  useEffect(() => keepSignInPlanWhenSettled(), []);
  const { isPolling, oauthProvider, pollError } = useAuth();
  const [key, setKey] = useState(() => signInOutlineState()?.text ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const keyInput = useRef<HTMLInputElement>(null);

  const signInWithKey = async (text: string) => {
    if (!text.trim() || busy) return;
    setBusy(true);
    const result = await loginWithApiKey(text);
    setBusy(false);
    if (!result.success) setError(result.error ?? "Failed to authenticate with API key.");
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void signInWithKey(key);
  };

  // The document's outline of this screen took keys and presses before it was drawn; what
  // arrived there after the first render read it is taken over too, before the outline goes.
  useLayoutEffect(() => {
    const left = takeOverSignInOutline();
    if (!left) return;
    setKey(left.text);
    if (left.focused) keyInput.current?.focus();
    if (left.action === "skip") skipSignIn();
    else if (left.action === "submit") void signInWithKey(left.text);
    else if (left.action && !left.text) void startOAuthFlow(left.action);
    // Once, at the mount: later changes of the handlers do not bring the outline back.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!isPolling) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancelFlow();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isPolling]);

  const shownError = error ?? pollError;
  return (
    <div className="tv-signin" data-testid="sign-in-screen">
      <div className="tv-signin-card">
        <div className="tv-signin-logo" aria-label="Torvanel">
          torv<span>.</span>
        </div>
        {isPolling && oauthProvider ? (
          <div className="tv-signin-waiting" data-testid="sign-in-waiting">
            <Spinner size={20} />
            <p>
              Complete sign-in with <strong>{PROVIDER_NAMES[oauthProvider]}</strong> in your browser…
            </p>
            <Button variant="link" onClick={cancelFlow}>
              Cancel
            </Button>
            <p className="tv-signin-hint">
              Cancel flow <Kbd>Esc</Kbd>
            </p>
          </div>
        ) : (
          <form className="tv-signin-choice" onSubmit={submit}>
            <Input
              ref={keyInput}
              type="password"
              aria-label="API key"
              placeholder="Or paste a Torvanel API key (tvl_live_…)"
              value={key}
              onChange={(e) => {
                setKey(e.target.value);
                setError(null);
              }}
            />
            {key === "" ? (
              <>
                <Button type="button" variant="outline" data-signin-action="google" onClick={() => void startOAuthFlow("google")}>
                  Continue with Google
                </Button>
                <Button type="button" variant="outline" data-signin-action="github" onClick={() => void startOAuthFlow("github")}>
                  Continue with GitHub
                </Button>
              </>
            ) : (
              <Button type="submit" variant="primary" disabled={busy}>
                {busy ? <Spinner size={14} /> : null}
                Sign in via API
              </Button>
            )}
          </form>
        )}
        {shownError ? (
          <div className="tv-signin-error" role="alert">
            {shownError}
          </div>
        ) : null}
        <Button variant="ghost" className="tv-signin-skip" data-signin-action="skip" onClick={skipSignIn}>
          Skip for now
        </Button>
      </div>
    </div>
  );
}
