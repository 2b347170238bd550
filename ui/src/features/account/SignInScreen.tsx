// The full-window sign-in screen in front of the frame: the browser sign-in with Google or
// GitHub, or an account API key, and "Skip for now".
import { useStartupPaintMark } from "../../platform/startupMarks";
import { dropSkeleton, keepSkeletonPlan } from "../../platform/startSkeleton";
import { useEffect, useState, type FormEvent } from "react";

import { Button, Kbd, Spinner } from "../../kit/controls/primitives";
import { Input } from "../../kit/controls/controls";
import { skipSignIn } from "./skipFlag";
import { PROVIDER_NAMES } from "./BrowserSignIn";
import { cancelFlow, loginWithApiKey, startOAuthFlow, useAuth } from "./useAuth";
import "./account.css";

export function SignInScreen() {
  useStartupPaintMark("signin-painted");
  // Signed out, the next start shows no chat's outline.
  useEffect(() => {
    dropSkeleton();
    keepSkeletonPlan(null);
  }, []);
  const { isPolling, oauthProvider, pollError } = useAuth();
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!isPolling) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancelFlow();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isPolling]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!key.trim() || busy) return;
    setBusy(true);
    const result = await loginWithApiKey(key);
    setBusy(false);
    if (!result.success) setError(result.error ?? "Failed to authenticate with API key.");
  };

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
          <form className="tv-signin-choice" onSubmit={(e) => void submit(e)}>
            <Input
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
                <Button type="button" variant="outline" onClick={() => void startOAuthFlow("google")}>
                  Continue with Google
                </Button>
                <Button type="button" variant="outline" onClick={() => void startOAuthFlow("github")}>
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
        <Button variant="ghost" className="tv-signin-skip" onClick={skipSignIn}>
          Skip for now
        </Button>
      </div>
    </div>
  );
}
