import { currentLabel, invoke } from './core';
import { listen, type EventCallback, type UnlistenFn } from './event';

/** A size in physical (device) pixels. */
export class PhysicalSize {
  constructor(
    public width: number,
    public height: number,
  ) {}
}

/** A position in physical (device) pixels. */
export class PhysicalPosition {
  constructor(
    public x: number,
    public y: number,
  ) {}
}

/** Names of the window events the native side sends to a window's own page. */
export const WINDOW_RESIZED = 'corvane://window-resized';
export const WINDOW_MOVED = 'corvane://window-moved';
export const WINDOW_FOCUS = 'corvane://window-focus';

/**
 * Marks an element as a drag region: pressing the primary button on the
 * element itself (not on its children) moves the window, a double click
 * toggles its maximised state. Spread into an element's attributes.
 */
export const DRAG_REGION_ATTRIBUTE = 'data-corvane-drag-region';
export const dragRegionProps: Readonly<Record<string, string>> = Object.freeze({ [DRAG_REGION_ATTRIBUTE]: '' });

type SizeReply = { width: number; height: number };
type PositionReply = { x: number; y: number };

/** One window of CORVANE, addressed by its label. */
export class PlatformWindow {
  constructor(public readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  isMinimized(): Promise<boolean> {
    return this.call('is_minimized');
  }
  isMaximized(): Promise<boolean> {
    return this.call('is_maximized');
  }
  isVisible(): Promise<boolean> {
    return this.call('is_visible');
  }
  isFocused(): Promise<boolean> {
    return this.call('is_focused');
  }
  isResizable(): Promise<boolean> {
    return this.call('is_resizable');
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }
  title(): Promise<string> {
    return this.call('title');
  }
  async innerSize(): Promise<PhysicalSize> {
    const s = await this.call<SizeReply>('inner_size');
    return new PhysicalSize(s.width, s.height);
  }
  async outerSize(): Promise<PhysicalSize> {
    const s = await this.call<SizeReply>('outer_size');
    return new PhysicalSize(s.width, s.height);
  }
  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<PositionReply>('outer_position');
    return new PhysicalPosition(p.x, p.y);
  }
  async innerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<PositionReply>('inner_position');
    return new PhysicalPosition(p.x, p.y);
  }
  /** Sets the inner (client) size in physical pixels. */
  async setSize(size: PhysicalSize | SizeReply): Promise<void> {
    await this.call('set_size', { width: size.width, height: size.height });
  }
  /** Sets the outer position in physical pixels. */
  async setPosition(position: PhysicalPosition | PositionReply): Promise<void> {
    await this.call('set_position', { x: position.x, y: position.y });
  }
  async setResizable(resizable: boolean): Promise<void> {
    await this.call('set_resizable', { value: resizable });
  }
  async show(): Promise<void> {
    await this.call('show');
  }
  async hide(): Promise<void> {
    await this.call('hide');
  }
  async unminimize(): Promise<void> {
    await this.call('unminimize');
  }
  async setFocus(): Promise<void> {
    await this.call('set_focus');
  }
  async close(): Promise<void> {
    await this.call('close');
  }
  async startDragging(): Promise<void> {
    await this.call('start_dragging');
  }
  async toggleMaximize(): Promise<void> {
    await this.call('internal_toggle_maximize');
  }

  /** Events of this window reach only this window's own page. */
  private ownEvent<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    if (this.label !== currentLabel()) return Promise.reject('window events are only delivered to the window\'s own page');
    return listen<T>(event, handler);
  }
  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return this.ownEvent<SizeReply>(WINDOW_RESIZED, (e) =>
      handler({ event: e.event, payload: new PhysicalSize(e.payload.width, e.payload.height) }),
    );
  }
  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return this.ownEvent<PositionReply>(WINDOW_MOVED, (e) =>
      handler({ event: e.event, payload: new PhysicalPosition(e.payload.x, e.payload.y) }),
    );
  }
  onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn> {
    return this.ownEvent<{ focused: boolean }>(WINDOW_FOCUS, (e) => handler({ event: e.event, payload: e.payload.focused }));
  }
  /** Listens to an event on this page (a named event sent to all or to this window). */
  listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen<T>(event, handler);
  }
}

/** The window this page runs in. Throws outside CORVANE. */
export function getCurrentWindow(): PlatformWindow {
  const label = currentLabel();
  if (label === null) throw new Error('not running inside CORVANE');
  return new PlatformWindow(label);
}

/** Every window of the program, in window-list order. */
export async function getAllWindows(): Promise<PlatformWindow[]> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  return labels.map((label) => new PlatformWindow(label));
}

/** The window with this label, or null when there is none. */
export async function getWindowByLabel(label: string): Promise<PlatformWindow | null> {
  return (await getAllWindows()).find((w) => w.label === label) ?? null;
}
