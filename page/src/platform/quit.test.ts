import { afterEach, describe, expect, it } from 'vitest';
import type { CorvaneIpc } from './core';

// The native bridge as far as quitting needs it: subscriptions, events from
// the native side, and the page's emits recorded.
function installBridge() {
  const emitted: string[] = [];
  const listeners = new Map<string, (event: string, payload: unknown) => void>();
  let next = 1;
  const ipc: CorvaneIpc = {
    label: 'main',
    invoke: async (cmd, args) => {
      if (cmd === 'plugin:event|emit') emitted.push(args.event as string);
      return null;
    },
    addListener: (event, handler) => {
      listeners.set(event, handler);
      return next++;
    },
    removeListener: () => {},
  };
  Object.defineProperty(window, '__CORVANE_IPC__', { value: ipc, configurable: true });
  return { emitted, fire: (event: string) => listeners.get(event)?.(event, null) };
}

afterEach(() => {
  delete (window as { __CORVANE_IPC__?: CorvaneIpc }).__CORVANE_IPC__;
});

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('flushes before quit', () => {
  it('answers the native side only after every flush has settled, a failing one included', async () => {
    const bridge = installBridge();
    const { onBeforeQuit, BEFORE_QUIT_EVENT, QUIT_READY_EVENT } = await import('./quit');
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const remove = [
      onBeforeQuit(() => slow),
      onBeforeQuit(() => Promise.reject(new Error('save failed'))),
      onBeforeQuit(() => {
        throw new Error('broken flush');
      }),
    ];
    await tick();
    bridge.fire(BEFORE_QUIT_EVENT);
    await tick();
    expect(bridge.emitted).toEqual([]);
    release();
    await tick();
    expect(bridge.emitted).toEqual([QUIT_READY_EVENT]);
    remove.forEach((r) => r());
  });

  it('runs every flush again while one reports that it handed on more work', async () => {
    const { onBeforeQuit, flushBeforeQuit } = await import('./quit');
    const order: string[] = [];
    let held: string | null = null;
    const queued: string[] = [];
    // The store is registered first, the editor that feeds it after: the
    // editor's last change reaches the store only in the second round.
    const removeStore = onBeforeQuit(() => {
      order.push('store');
      const had = queued.length > 0;
      queued.length = 0;
      return had;
    });
    const removeEditor = onBeforeQuit(() => {
      order.push('editor');
      if (held === null) return false;
      queued.push(held);
      held = null;
      return true;
    });
    held = '<p>last key</p>';
    await flushBeforeQuit();
    expect(order).toEqual(['store', 'editor', 'store', 'editor', 'store', 'editor']);
    expect(queued).toEqual([]);
    removeStore();
    removeEditor();
  });
});
