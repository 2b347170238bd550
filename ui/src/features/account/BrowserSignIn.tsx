// Signing in through the system browser: "Continue with Google" and "Continue with GitHub",
// and while the browser has the user, what to finish there and a way to cancel.
import type { ReactNode } from "react";

import { Button, Spinner } from "../../kit/controls/primitives";
import { cancelFlow, startOAuthFlow, useAuth, type OAuthProvider } from "./useAuth";

export const PROVIDER_NAMES: Record<OAuthProvider, string> = { google: "Google", github: "GitHub" };

// `children` follow the two buttons while no flow runs (a page's error line or other ways in).
export function BrowserSignIn({ className, children }: { className?: string; children?: ReactNode }) {
  const isPolling = useAuth((s) => s.isPolling);
  const provider = useAuth((s) => s.oauthProvider);
  if (isPolling && provider)
    return (
      <div className={className} data-signin-waiting={provider}>
        <Spinner size={20} />
        <p>Complete sign-in with {PROVIDER_NAMES[provider]} in your browser…</p>
        <Button variant="ghost" onClick={cancelFlow}>
          Cancel
        </Button>
      </div>
    );
  return (
    <div className={className}>
      <Button variant="outline" onClick={() => void startOAuthFlow("google")}>
        Continue with Google
      </Button>
      <Button variant="outline" onClick={() => void startOAuthFlow("github")}>
        Continue with GitHub
      </Button>
      {children}
    </div>
  );
}
