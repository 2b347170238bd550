// The first-run setup on the welcome tab: account, environment, workspace, editor and launch.
// Finishing or skipping marks setup complete; the tab then shows its quick-start cards.
import { useEffect, useRef, useState, type ReactNode } from "react";

import { isDesktopHost, dialog } from "../../../platform/host";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { setPreference } from "../../../platform/settings/store";
import type { Settings } from "../../../platform/settings/schema";
import { Button, Kbd, Spinner } from "../../../kit/controls/primitives";
import { Checkbox, Input } from "../../../kit/controls/controls";
import { BrowserSignIn } from "../BrowserSignIn";
import { useSignInSkipped } from "../skipFlag";
import { cancelFlow, loginWithApiKey, useAuth } from "../useAuth";
import { canChooseStep, isTextField, SETUP_STEPS, SETUP_THEMES, setupKeyAction, setupSummary } from "./setupSteps";
import "./setup.css";

function writePref<K extends keyof Settings>(key: K, value: Settings[K]): void {
  usePreferencesStore.setState({ [key]: value } as Partial<Settings>);
  void setPreference(key, value).catch((error) => console.warn(`[setup] saving ${key} failed:`, String(error)));
}

export function completeSetup(): void {
  writePref("onboardingComplete", true);
}

function Step({ title, text, children }: { title: string; text: string; children?: ReactNode }) {
  return (
    <section className="tv-setup-step">
      <h2>{title}</h2>
      <p>{text}</p>
      {children}
    </section>
  );
}

function Nav({ onBack, onNext, next }: { onBack?: () => void; onNext: () => void; next: string }) {
  return (
    <div className="tv-setup-nav">
      {onBack ? (
        <Button variant="ghost" onClick={onBack}>
          Back
        </Button>
      ) : null}
      <Button variant="primary" onClick={onNext}>
        {next}
      </Button>
    </div>
  );
}

function AccountStep() {
  const pollError = useAuth((s) => s.pollError);
  const [keyView, setKeyView] = useState(false);
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const connect = async () => {
    setBusy(true);
    const result = await loginWithApiKey(key);
    setBusy(false);
    if (!result.success) setError(result.error ?? "Failed to authenticate with API key.");
  };
  return (
    <Step title="Connect your account" text="Sign in to access your cloud workspaces, sync preferences, and AI credits.">
      {keyView ? (
        <div className="tv-setup-col">
          <Input type="password" aria-label="API key" placeholder="tvl_live_…" value={key} onChange={(e) => (setKey(e.target.value), setError(null))} />
          <Button variant="primary" disabled={!key.trim() || busy} onClick={() => void connect()}>
            {busy ? <Spinner size={14} /> : null}
            Connect API Key
          </Button>
          {error ? <div className="tv-signin-error">{error}</div> : null}
          <Button variant="link" onClick={() => setKeyView(false)}>
            Back to Google / GitHub sign-in
          </Button>
        </div>
      ) : (
        <BrowserSignIn className="tv-setup-col">
          {pollError ? <div className="tv-signin-error">{pollError}</div> : null}
          <Button
            variant="link"
            onClick={() => {
              cancelFlow();
              setKeyView(true);
            }}
          >
            Use API key instead
          </Button>
        </BrowserSignIn>
      )}
    </Step>
  );
}

export function SetupWizard() {
  // A user who chose "Skip for now" is not asked to sign in again: the setup opens at the step
  // after the account one, which stays reachable from the step indicator.
  const [step, setStep] = useState(() => (useSignInSkipped.getState().skipped && !useAuth.getState().isAuthenticated ? 1 : 0));
  const [workspacePath, setWorkspacePath] = useState("~/Projects");
  const themeId = usePreferencesStore((s) => s.themeId);
  const vimMode = usePreferencesStore((s) => s.vimMode);
  const formatOnSave = useRef(true);
  const [webgl, setWebgl] = useState(true);
  const [format, setFormat] = useState(true);
  const signedIn = useAuth((s) => s.isAuthenticated);
  const flowRunning = useAuth((s) => s.isPolling);
  const last = SETUP_STEPS.length - 1;
  const next = () => (step >= last ? completeSetup() : setStep(step + 1));
  const back = () => setStep(Math.max(0, step - 1));

  // A sign-in finished anywhere (the browser, a key) moves the account step on.
  useEffect(() => {
    if (signedIn && step === 0) setStep(1);
  }, [signedIn, step]);

  // The editor step opens with both boxes on, and says so in the settings.
  useEffect(() => {
    if (SETUP_STEPS[step].id !== "editor") return;
    writePref("editorFormatOnSave", formatOnSave.current);
  }, [step]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && flowRunning) {
        cancelFlow();
        e.preventDefault();
        return;
      }
      // A focused button answers Enter itself; stepping as well would step twice.
      if (e.key === "Enter" && e.target instanceof Element && e.target.closest("button, a")) return;
      const action = setupKeyAction(e.key, isTextField(e.target), step, flowRunning);
      if (!action) return;
      e.preventDefault();
      if (action === "skip" || action === "finish") completeSetup();
      else if (action === "back") back();
      else next();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const browse = async () => {
    try {
      const picked = await dialog.open({ directory: true, multiple: false });
      if (typeof picked === "string") setWorkspacePath(picked);
    } catch (error) {
      console.error("Failed to select folder:", error);
    }
  };

  const id = SETUP_STEPS[step].id;
  return (
    <div className="tv-setup" data-setup-wizard data-setup-step={id}>
      <ol className="tv-setup-steps">
        {SETUP_STEPS.map((s, i) => (
          <li key={s.id}>
            <button aria-current={i === step ? "step" : undefined} disabled={!canChooseStep(i, step)} onClick={() => setStep(i)}>
              {s.label}
            </button>
          </li>
        ))}
      </ol>
      {id === "auth" ? <AccountStep /> : null}
      {id === "environment" ? (
        <Step
          title="Environment ready"
          text="Local runtime and workspace tooling are ready. You can configure providers, voice models, and MCP servers anytime in Settings."
        >
          <Nav onBack={back} onNext={next} next="Continue" />
        </Step>
      ) : null}
      {id === "workspace" ? (
        <Step title="Workspace & Shell Setup" text="Choose where your local repositories live and verify quick-launch integrations.">
          <label className="tv-setup-col">
            Default Projects Directory
            <div className="tv-setup-row">
              <Input
                aria-label="Default Projects Directory"
                placeholder="~/Projects"
                value={workspacePath}
                onChange={(e) => setWorkspacePath(e.target.value)}
              />
              {isDesktopHost() ? (
                <Button variant="outline" onClick={() => void browse()}>
                  Browse
                </Button>
              ) : null}
            </div>
          </label>
          <div className="tv-setup-info" data-setup-info="Explorer Context Menu">
            <strong>Explorer Context Menu</strong>
            <span className="tv-setup-mark">Registered</span>
            <span>Right-click any folder in your file manager and click &quot;Open in Torvanel&quot; to launch instantly.</span>
          </div>
          <div className="tv-setup-info" data-setup-info="Command Line CLI">
            <strong>Command Line CLI</strong>
            <span className="tv-setup-mark">Enabled</span>
            <span>
              Launch spaces straight from a terminal with <code>torvanel .</code>
            </span>
          </div>
          <Nav onBack={back} onNext={next} next="Continue to Editor" />
        </Step>
      ) : null}
      {id === "editor" ? (
        <Step title="Editor Persona & Appearance" text="Personalize your visual theme, typing ergonomics, and editor workflows.">
          <h3>Color Theme</h3>
          <div className="tv-setup-cards">
            {SETUP_THEMES.map((t) => (
              <button key={t.id} aria-pressed={themeId === t.id} onClick={() => writePref("themeId", t.id)}>
                <span className="tv-setup-swatches">
                  {t.swatches.map((c) => (
                    <i key={c} style={{ background: c }} />
                  ))}
                </span>
                <strong>{t.name}</strong>
                <span>{t.text}</span>
              </button>
            ))}
          </div>
          <h3>Typing Ergonomics</h3>
          <div className="tv-setup-cards">
            <button aria-pressed={!vimMode} onClick={() => writePref("vimMode", false)}>
              <strong>Standard Shortcuts</strong>
              <span>Familiar VS Code and Cursor keybindings. Feels right at home immediately.</span>
            </button>
            <button aria-pressed={vimMode} onClick={() => writePref("vimMode", true)}>
              <strong>Vim Modal Editing</strong>
              <span>Normal, insert, and visual modes for developers who edit with motions.</span>
            </button>
          </div>
          <label className="tv-setup-check">
            <Checkbox
              checked={format}
              onCheckedChange={(v) => {
                const on = v === true;
                setFormat(on);
                formatOnSave.current = on;
                writePref("editorFormatOnSave", on);
              }}
            />
            Format on Save
          </label>
          <label className="tv-setup-check">
            <Checkbox
              checked={webgl}
              onCheckedChange={(v) => {
                setWebgl(v === true);
                writePref("terminalWebglEnabled", v === true);
              }}
            />
            WebGL Hardware Acceleration
          </label>
          <Nav onBack={back} onNext={next} next="Continue to Launch" />
        </Step>
      ) : null}
      {id === "ready" ? (
        <Step title="You're all set, torv." text="Your developer workspace is ready. Launch into the editor or pick a folder to begin.">
          <dl className="tv-setup-summary" data-setup-summary>
            {setupSummary({ signedIn, webgl, workspacePath, themeId, vimMode }).map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd data-summary={label}>{value}</dd>
              </div>
            ))}
          </dl>
          <Nav onBack={back} onNext={completeSetup} next="Launch Torvanel Workbench" />
          <p className="tv-setup-note">
            Preferences can be adjusted anytime in Settings (<Kbd>Ctrl+,</Kbd>)
          </p>
        </Step>
      ) : null}
      <footer className="tv-setup-footer">
        <span>
          <Kbd>Enter</Kbd> next
        </span>
        <span>
          <Kbd>⌫</Kbd> back
        </span>
        <span>
          <Kbd>Esc</Kbd> {flowRunning ? "Cancel flow" : "skip"}
        </span>
        <Button variant="ghost" onClick={completeSetup}>
          Skip setup
        </Button>
      </footer>
    </div>
  );
}
