// CORVANE's desktop layer, page side: native commands, events, windows and
// the plugins (launch at login, desktop notifications).
export { invoke, isCorvane, currentLabel } from './core';
export { listen, once, emit, emitTo } from './event';
export type { Event, EventCallback, UnlistenFn } from './event';
export {
  PlatformWindow,
  PhysicalSize,
  PhysicalPosition,
  getCurrentWindow,
  getAllWindows,
  getWindowByLabel,
  DRAG_REGION_ATTRIBUTE,
  dragRegionProps,
  WINDOW_RESIZED,
  WINDOW_MOVED,
  WINDOW_FOCUS,
} from './window';
export * as autostart from './autostart';
export * as notification from './notification';
export { isPermissionGranted, requestPermission, sendNotification } from './notification';
export type { Permission, Options as NotificationOptions } from './notification';
export { onBeforeQuit, flushBeforeQuit, BEFORE_QUIT_EVENT, QUIT_READY_EVENT } from './quit';
export type { Flush } from './quit';
