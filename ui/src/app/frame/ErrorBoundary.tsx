// Catches render errors of the whole page and shows them in place of the page.
import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: Error | null;
  componentStack: string | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("ErrorBoundary caught:", error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="render-error" role="alert">
        <h1>⚠ Render Error</h1>
        <p>{error.message}</p>
        {error.stack && <pre>{error.stack}</pre>}
        {componentStack && <pre>{componentStack}</pre>}
      </div>
    );
  }
}
