// The account these pages need. The token is read through the one function below, so that the
// account sign-in can take its place without touching the pages.
import { useEffect, useState, type ReactNode } from "react";

import { apiBase } from "../../../platform/apiBase";
import { BrowserSignIn, useAuth } from "../../account";
import { getAccountToken, loadAccountToken, makeProxyFetch } from "../../chat";
import type { CloudClient } from "../connectors/cloud";
import { PageFrame } from "../blocks";

export function useAccountToken(): { token: string | null; checked: boolean } {
  const [state, setState] = useState(() => ({ token: getAccountToken(), checked: false }));
  // A sign-in finished on this page (or elsewhere) brings the token in.
  const signedIn = useAuth((s) => s.isAuthenticated);
  useEffect(() => {
    let live = true;
    loadAccountToken()
      .catch(() => null)
      .then(() => live && setState({ token: getAccountToken(), checked: true }));
    return () => {
      live = false;
    };
  }, [signedIn]);
  return state;
}

const isLoopback = (base: string) => {
  try {
    const host = new URL(base).hostname;
    return host === "localhost" || host === "127.0.0.1" || host === "[::1]";
  } catch {
    return false;
  }
};

// The connector service through the back end's HTTP bridge (a plain page fetches directly).
export function cloudClient(): CloudClient {
  const base = apiBase();
  const fetch = makeProxyFetch({ allowPrivateNetwork: isLoopback(base) });
  return { fetch: (url, init) => fetch(url, init), base: () => base, token: getAccountToken };
}

const GATE_TEXT = "Sign in to your Torvanel account to use this page. Your servers and connections live on the account, so they follow you to every device.";

// The page's own content while signed in with a token, else its title, why, and the sign-in.
export function AccountGate({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  const { token, checked } = useAccountToken();
  if (token) return <>{children}</>;
  return (
    <PageFrame title={title} description={description}>
      <div className="tv-settings-card" data-account-gate>
        <p>{checked ? GATE_TEXT : "Checking your account…"}</p>
        {/* The same browser sign-in as the Account page's; the page shows its content once the token arrives. */}
        <BrowserSignIn className="tv-settings-inline" />
      </div>
    </PageFrame>
  );
}
