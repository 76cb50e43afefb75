import { Component, type ErrorInfo, type ReactNode } from 'react'

interface State {
  error: Error | null
}

/** Keeps a view that throws while rendering from taking the whole frame down. */
export class ErrorBoundary extends Component<{ children?: ReactNode; onCatch?: () => void }, State> {
  state: State = { error: null }

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) }
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary] view crashed:', error, info.componentStack)
    this.props.onCatch?.()
  }

  render(): ReactNode {
    const { error } = this.state
    if (!error) return this.props.children
    return (
      <div className="main">
        <div className="view scroll">
          <div className="view-pad" style={{ maxWidth: 720 }}>
            <div className="eyebrow" style={{ marginBottom: 10 }}>
              Something went wrong
            </div>
            <h1 className="error-title">이 화면에서 오류가 발생했어요</h1>
            <pre className="error-detail">{error.message + (error.stack ? '\n\n' + error.stack : '')}</pre>
            <button type="button" className="btn" onClick={() => this.setState({ error: null })}>
              다시 시도
            </button>
          </div>
        </div>
      </div>
    )
  }
}
