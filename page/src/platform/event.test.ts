import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen } from './index';
import type { CorvaneIpc } from './core';

// A stand-in for the native bridge: records calls, answers by a table.
function installBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const subscribed = new Set<string>();
  const listeners = new Map<string, Map<number, (event: string, payload: unknown) => void>>();
  let next = 1;
  const ipc: CorvaneIpc = {
    label: 'main',
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      const value = await answer(args);
      if (cmd === 'plugin:event|listen') subscribed.add(args.event as string);
      if (cmd === 'plugin:event|unlisten') subscribed.delete(args.event as string);
      return value;
    },
    addListener: (event, handler) => {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    removeListener: (event, id) => {
      listeners.get(event)?.delete(id);
    },
  };
  Object.defineProperty(window, '__CORVANE_IPC__', { value: ipc, configurable: true });
  // Like the native side, a window hears an event only while it is subscribed to its name.
  const fire = (event: string, payload: unknown) => {
    if (!subscribed.has(event)) return;
    listeners.get(event)?.forEach((h) => h(event, payload));
  };
  return { calls, fire, count: (event: string) => listeners.get(event)?.size ?? 0 };
}

afterEach(() => {
  delete (window as { __CORVANE_IPC__?: CorvaneIpc }).__CORVANE_IPC__;
});

describe('page side of the desktop layer', () => {
  it('rejects with a plain text outside CORVANE', async () => {
    await expect(invoke('corvane_list_modules')).rejects.toBe('not running inside CORVANE');
  });

  it('delivers events until unlistened, and unlistens once', async () => {
    const bridge = installBridge({ 'plugin:event|listen': () => null, 'plugin:event|unlisten': () => null });
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>('corvane:pomodoro:session_completed', (e) => seen.push(e.payload));
    bridge.fire('corvane:pomodoro:session_completed', { n: 1 });
    unlisten();
    unlisten();
    bridge.fire('corvane:pomodoro:session_completed', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(bridge.calls.filter(([cmd]) => cmd === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('keeps the other listeners of an event hearing it when one of them goes', async () => {
    const bridge = installBridge({ 'plugin:event|listen': () => null, 'plugin:event|unlisten': () => null });
    const heard: string[] = [];
    const a = await listen('two-listeners', () => heard.push('a'));
    const b = await listen('two-listeners', () => heard.push('b'));
    a();
    bridge.fire('two-listeners', null);
    expect(heard).toEqual(['b']);
    const natives = () => bridge.calls.filter(([, args]) => args.event === 'two-listeners').map(([cmd]) => cmd);
    expect(natives()).toEqual(['plugin:event|listen']);
    b();
    expect(natives()).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('keeps hearing an event when an earlier subscription of it ends after a newer one began', async () => {
    const pending: Array<() => void> = [];
    const answer = () => pending.splice(0).forEach((r) => r());
    const bridge = installBridge({
      'plugin:event|listen': () => new Promise<null>((r) => pending.push(() => r(null))),
      'plugin:event|unlisten': () => null,
    });
    const heard: string[] = [];
    // An effect that re-runs before its first subscription was answered.
    const first = listen('rerun', () => heard.push('first'));
    const second = listen('rerun', () => heard.push('second'));
    answer();
    (await first)();
    await second;
    bridge.fire('rerun', null);
    expect(heard).toEqual(['second']);
  });

  it('leaves no handler behind when the native side refuses the subscription', async () => {
    const bridge = installBridge({});
    await expect(listen('close-requested', () => {})).rejects.toBe('Command plugin:event|listen not found');
    expect(bridge.count('close-requested')).toBe(0);
  });
});
