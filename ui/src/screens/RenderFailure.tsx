import { Component, type ReactNode } from 'react';
import { textOf } from '../failure';

/**
 * What the window shows when a screen fails while rendering: a screen that says so, instead of
 * an empty window that nothing brings back.
 */
export class RenderFailure extends Component<{ children: ReactNode }, { failure: unknown }> {
  state = { failure: undefined as unknown };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? 'errore' };
  }

  componentDidCatch(failure: unknown) {
    console.error(failure);
  }

  render() {
    if (this.state.failure === undefined) return this.props.children;
    return (
      <div className="login">
        <div className="card" role="alert">
          <h1>Si è verificato un errore</h1>
          <div className="err">{textOf(this.state.failure) || String(this.state.failure)}</div>
          <button type="button" onClick={() => window.location.reload()}>
            Ricarica
          </button>
        </div>
      </div>
    );
  }
}
