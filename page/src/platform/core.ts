// The page's side of CORVANE's desktop layer: calls into native code and the
// channel the native side uses to deliver events. The native side injects the
// low-level bridge (`window.__CORVANE_IPC__`) into every page it serves before
// any page script runs; outside CORVANE (tests, a plain browser) it is absent.

export interface CorvaneIpc {
  /** The calling window's label, fixed by the native side for this page. */
  readonly label: string;
  /** Rejects with the error text (a plain string). */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for an event name; returns an id for removeListener. */
  addListener(event: string, handler: (event: string, payload: unknown) => void): number;
  removeListener(event: string, id: number): void;
}

declare global {
  interface Window {
    __CORVANE_IPC__?: CorvaneIpc;
  }
}

const NOT_IN_CORVANE = 'not running inside CORVANE';

function ipc(): CorvaneIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__CORVANE_IPC__;
}

/** True when the page runs in a CORVANE window (the native bridge is present). */
export function isCorvane(): boolean {
  return ipc() !== undefined;
}

/**
 * Calls a native command by name with a JSON argument object. Resolves to the
 * command's JSON result; rejects with the command's error text (a string).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(NOT_IN_CORVANE);
  return bridge.invoke(cmd, args) as Promise<T>;
}

/** The label of the window this page runs in, or null outside CORVANE. */
export function currentLabel(): string | null {
  return ipc()?.label ?? null;
}
