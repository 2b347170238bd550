// A message that throws while it is drawn is replaced by a short notice with its raw text; the
// rest of the chat and the window go on. The message is remembered, so the chat opens with it
// folded next time instead of failing again on the way in.
import { Component, useState, type ErrorInfo, type ReactNode } from "react";

import { LOCAL_KEYS, readLocal, writeLocal } from "../../../platform/localState";

const KEPT = 200;

function failedIds(): string[] {
  try {
    const list = JSON.parse(readLocal(LOCAL_KEYS.failedMessages) ?? "[]") as unknown;
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export const hasFailedBefore = (id: string) => failedIds().includes(id);

export function rememberFailed(id: string, failed: boolean): void {
  const rest = failedIds().filter((x) => x !== id);
  writeLocal(LOCAL_KEYS.failedMessages, JSON.stringify(failed ? [...rest, id].slice(-KEPT) : rest));
}

function FailedMessage({ raw, onRetry }: { raw: () => string; onRetry?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="tv-message-failed" role="alert" data-message-failed>
      <span>This message could not be shown</span>
      <button type="button" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? "Hide raw text" : "Show raw text"}
      </button>
      {onRetry && (
        <button type="button" onClick={onRetry}>
          Try again
        </button>
      )}
      {open && (
        <pre className="tv-message-raw" data-message-raw>
          {raw()}
        </pre>
      )}
    </div>
  );
}

interface Props {
  id: string;
  // The message's text as stored, shown on request.
  raw: () => string;
  children: ReactNode;
}

interface State {
  failed: boolean;
  // Folded because it failed in an earlier run: drawn only when asked.
  folded: boolean;
}

export class MessageBoundary extends Component<Props, State> {
  state: State = { failed: false, folded: hasFailedBefore(this.props.id) };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("[chat] a message could not be drawn:", error, info.componentStack);
    rememberFailed(this.props.id, true);
  }

  render() {
    if (this.state.failed) return <FailedMessage raw={this.props.raw} />;
    if (this.state.folded)
      return (
        <FailedMessage
          raw={this.props.raw}
          onRetry={() => {
            rememberFailed(this.props.id, false);
            this.setState({ folded: false });
          }}
        />
      );
    return this.props.children;
  }
}
