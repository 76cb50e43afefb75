import { invoke } from './core';

export interface Event<T> {
  /** The event's name. */
  event: string;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

// The native side keeps one subscription per event name and window, so the
// page counts its listeners per name: the native subscription is asked for by
// the first and ended only when the last one goes.
interface NativeSubscription {
  count: number;
  ready: Promise<void>;
}
const nativeSubscriptions = new Map<string, NativeSubscription>();

async function subscribeNative(event: string): Promise<void> {
  let sub = nativeSubscriptions.get(event);
  if (!sub) {
    const created: NativeSubscription = { count: 0, ready: invoke('plugin:event|listen', { event }).then(() => {}) };
    created.ready.catch(() => {
      if (nativeSubscriptions.get(event) === created) nativeSubscriptions.delete(event);
    });
    nativeSubscriptions.set(event, created);
    sub = created;
  }
  sub.count += 1;
  try {
    await sub.ready;
  } catch (err) {
    sub.count -= 1;
    throw err;
  }
}

function unsubscribeNative(event: string): void {
  const sub = nativeSubscriptions.get(event);
  if (!sub) return;
  sub.count -= 1;
  if (sub.count > 0) return;
  nativeSubscriptions.delete(event);
  invoke('plugin:event|unlisten', { event }).catch(() => {});
}

/**
 * Listens to an event sent by native code or by any window's page. Resolves,
 * once the native side delivers the event to this page, to the function that
 * ends the subscription.
 */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const bridge = window.__CORVANE_IPC__;
  if (!bridge) throw 'not running inside CORVANE';
  const id = bridge.addListener(event, (name, payload) => handler({ event: name, payload: payload as T }));
  try {
    await subscribeNative(event);
  } catch (err) {
    bridge.removeListener(event, id);
    throw err;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    bridge.removeListener(event, id);
    unsubscribeNative(event);
  };
}

/** Like listen, but the subscription ends after the first event. */
export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  return unlisten;
}

/** Sends an event to the pages of every window, this one included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the page of one window. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}
