import { Component, type ErrorInfo, type ReactNode } from "react";

// Keeps one failing view from blanking the window: the view's area shows what went wrong instead.
export class ErrorBoundary extends Component<{ area: string; children: ReactNode }, { error: Error | null }> {
  state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error(`${this.props.area} failed`, error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="qrv-view-error" role="alert">
        {this.props.area} could not be shown: {this.state.error.message}
      </div>
    );
  }
}
