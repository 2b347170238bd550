// The Account page: signing in (browser or API key) and out, the profile, and the consent
// switches for telemetry, crash reports and e-mail.
import { useState } from "react";

import { Switch } from "../../../kit/controls/controls";
import { Input } from "../../../kit/controls/controls";
import { Button, Spinner } from "../../../kit/controls/primitives";
import { opener } from "../../../platform/host";
import { readLocal, writeLocal } from "../../../platform/localState";
import { BrowserSignIn, cancelFlow, loginWithApiKey, logout, useAuth } from "../../account";
import { PageFrame, Row, Section } from "../blocks";
import { CONSENTS, consentOn, initials } from "./accountRules";

const SITE = "https://torvanel.app";

function SignedOut() {
  const pollError = useAuth((s) => s.pollError);
  const [tab, setTab] = useState<"browser" | "key">("browser");
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const choose = (next: "browser" | "key") => {
    if (next === "key") cancelFlow();
    setError(null);
    setTab(next);
  };
  const connect = async () => {
    const trimmed = key.trim();
    if (!trimmed) return;
    setBusy(true);
    const result = await loginWithApiKey(trimmed);
    setBusy(false);
    setKey("");
    if (!result.success) setError(result.error ?? "Failed to authenticate with API key");
  };
  const shown = error ?? pollError;
  return (
    <PageFrame title="Account & Cloud" description="Sign in to sync your cloud workspaces, preferences and AI credits across devices.">
      <div className="tv-settings-tabs" role="tablist">
        <Button role="tab" aria-selected={tab === "browser"} variant={tab === "browser" ? "primary" : "ghost"} onClick={() => choose("browser")}>
          Browser Login
        </Button>
        <Button role="tab" aria-selected={tab === "key"} variant={tab === "key" ? "primary" : "ghost"} onClick={() => choose("key")}>
          API Key
        </Button>
      </div>
      {tab === "browser" ? (
        <BrowserSignIn className="tv-settings-row-control" />
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void connect();
          }}
        >
          <Input type="password" aria-label="Account API key" placeholder="tvl_live_…" value={key} onChange={(e) => setKey(e.target.value)} />
          <Button type="submit" variant="primary" disabled={!key.trim() || busy}>
            {busy ? <Spinner size={14} /> : null}
            Connect API Key
          </Button>
        </form>
      )}
      {shown ? (
        <div className="tv-signin-error" role="alert">
          {shown}
        </div>
      ) : null}
    </PageFrame>
  );
}

function ConsentSwitch({ consent }: { consent: (typeof CONSENTS)[number] }) {
  const [on, setOn] = useState(() => consentOn(readLocal(consent.key), consent.onByDefault));
  return (
    <Row
      rowKey={consent.key}
      title={consent.title}
      description={consent.text}
      control={
        <Switch
          checked={on}
          aria-label={consent.title}
          onCheckedChange={(v) => {
            setOn(v);
            writeLocal(consent.key, v ? "true" : "false");
          }}
        />
      }
    />
  );
}

function SignedIn() {
  const user = useAuth((s) => s.user);
  const [broken, setBroken] = useState(false);
  const picture = user?.image ?? user?.avatarUrl ?? null;
  return (
    <PageFrame title="Torvanel Account">
      <div className="tv-settings-row" data-account-profile>
        {picture && !broken ? (
          <img src={picture} alt="" width={40} height={40} onError={() => setBroken(true)} />
        ) : (
          <span className="tv-account-initials">{initials(user?.name)}</span>
        )}
        <div className="tv-settings-row-text">
          <div className="tv-settings-row-title" data-account-name>
            {user?.name || "Torvanel Developer"}
          </div>
          <div className="tv-settings-row-description">{user?.email || "Signed in on this desktop"}</div>
        </div>
        <Button variant="outline" onClick={() => void logout()}>
          Sign Out
        </Button>
      </div>
      <div className="tv-settings-row-control">
        <Button variant="link" onClick={() => void opener.openUrl(`${SITE}/account/usage`).catch(() => {})}>
          View Usage Stats
        </Button>
        <Button variant="link" onClick={() => void opener.openUrl(`${SITE}/account/devices`).catch(() => {})}>
          Manage Devices
        </Button>
      </div>
      <Section title="Telemetry & Diagnostics" description="Help us improve Torvanel performance, responsiveness, and AI agent stability.">
        {CONSENTS.filter((c) => c.group === "telemetry").map((c) => (
          <ConsentSwitch key={c.key} consent={c} />
        ))}
      </Section>
      <Section title="Marketing & Email Preferences" description="Control the communications you receive from Torvanel.">
        {CONSENTS.filter((c) => c.group === "email").map((c) => (
          <ConsentSwitch key={c.key} consent={c} />
        ))}
      </Section>
    </PageFrame>
  );
}

export function AccountPage() {
  const signedIn = useAuth((s) => s.isAuthenticated);
  return signedIn ? <SignedIn /> : <SignedOut />;
}
