// The page's one door to the feature modules: every store call goes through
// `rpc`, which carries a bus method and its parameters to `corvane_call`.
// Each window numbers its calls and keeps the last 100 in a ring that the
// diagnostics property on the window exposes.
import { invoke } from '../platform'
import { errorText } from './errorText'

export interface RpcRecord {
  seq: number
  method: string
  durationMs: number
  ok: boolean
  error?: string
}

export const RPC_RING_SIZE = 100

let nextSeq = 1
let ring: RpcRecord[] = []

function append(record: RpcRecord): void {
  ring.push(record)
  if (ring.length > RPC_RING_SIZE) ring.shift()
}

export async function rpc<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
  const seq = nextSeq++
  const started = performance.now()
  try {
    const result = await invoke<T>('corvane_call', { method, params })
    append({ seq, method, durationMs: Math.round(performance.now() - started), ok: true })
    return result
  } catch (failure) {
    const durationMs = Math.round(performance.now() - started)
    const error = errorText(failure)
    append({ seq, method, durationMs, ok: false, error })
    console.error(`[rpc#${seq}] ✗ ${method} (${durationMs}ms): ${error}`)
    throw failure
  }
}

export function recentRpcs(): RpcRecord[] {
  return ring.map((r) => ({ ...r }))
}

export function clearRecent(): RpcRecord[] {
  const removed = ring
  ring = []
  return removed
}

export async function busTrace(): Promise<unknown> {
  try {
    return await invoke<unknown>('corvane_bus_trace')
  } catch {
    return []
  }
}

declare global {
  interface Window {
    __corvaneDiag?: {
      recentRpcs: () => RpcRecord[]
      clearRecent: () => RpcRecord[]
      busTrace: () => Promise<unknown>
    }
  }
}

if (typeof window !== 'undefined') {
  window.__corvaneDiag = { recentRpcs, clearRecent, busTrace }
}
