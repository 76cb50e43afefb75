// The readable text of a failure for a toast or a log line: the bridge
// rejects with a plain text, code throws an Error, and anything else (an
// object a call rejected with) is written as JSON so its fields can be read.
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  try {
    return JSON.stringify(err) ?? String(err)
  } catch {
    return String(err)
  }
}
