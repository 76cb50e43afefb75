// The readable text of a failure for a toast or a log line: the bridge
// rejects with a plain text, code throws an Error, and anything else (an
// object a call rejected with) is written as JSON so its fields can be read.
// It never throws: what neither JSON nor String can write is "unknown error".
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  try {
    return JSON.stringify(err) ?? String(err)
  } catch {
    try {
      return String(err)
    } catch {
      return 'unknown error'
    }
  }
}
