// The Agent Browser inside the pane: the agent's headless browser, its last picture and a bar
// with its history, status and metering.
import { useAgentBrowser } from "./agentBrowser";

const cost = (usd: number) => `$${usd.toFixed(4)}`;

export function AgentBar() {
  const s = useAgentBrowser();
  const status = s.status === "loading" ? "Loading" : s.status === "running" ? "Running" : s.status === "error" ? "Error" : s.stepCount > 0 ? "Ready" : "Idle";
  return (
    <div className="tv-preview-agent-bar" data-agent-bar title={`${s.stepCount} steps · $${s.costUsd.toFixed(4)} ${s.error ?? s.pageTitle}`}>
      <button onClick={() => void s.goBack()}>Back</button>
      <button onClick={() => void s.goForward()}>Forward</button>
      {s.isBusy ? <button onClick={() => s.stop()}>Stop</button> : <button onClick={() => void s.reload()}>Reload</button>}
      <span data-agent-status>{status}</span>
      <span className="tv-muted">
        {s.stepCount} · {cost(s.costUsd)}
      </span>
    </div>
  );
}

export function AgentView({ url, onDirect, onShot }: { url: string; onDirect(): void; onShot(): void }) {
  const s = useAgentBrowser();
  if (s.status === "loading" || s.status === "running")
    return (
      <div className="tv-preview-center" data-agent-busy>
        <p>{s.status === "loading" ? "Loading in Agent Browser..." : "Agent executing action..."}</p>
        {s.stepCount > 0 && <p className="tv-muted">{`Step ${s.stepCount} · ${cost(s.costUsd)}`}</p>}
      </div>
    );
  if (s.status === "error")
    return (
      <div className="tv-preview-center" data-agent-error>
        <strong>Agent Browser Error</strong>
        <p>{s.error}</p>
        <button onClick={() => void s.navigate(url || s.url)}>Retry</button>
        <button onClick={onDirect}>Switch to Direct</button>
      </div>
    );
  if (s.screenshotDataUrl)
    return <img className="tv-preview-agent-shot" src={s.screenshotDataUrl} alt="Agent Browser screenshot" onClick={onShot} data-agent-shot />;
  return (
    <div className="tv-preview-center" data-agent-ready>
      <strong>Agent Browser Ready</strong>
      <p>The agent browser uses a real headless Chromium instance. Click below to start browsing.</p>
      <button onClick={() => void s.navigate(url || "about:blank")}>Start Agent Browser</button>
    </div>
  );
}
