import { invoke } from './core';

export type Permission = 'granted' | 'denied' | 'default';

export interface Options {
  title: string;
  body?: string;
  icon?: string;
}

/** Whether desktop notifications may be shown. */
export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('plugin:notification|is_permission_granted');
}

/** Asks for permission to show desktop notifications. */
export function requestPermission(): Promise<Permission> {
  return invoke<Permission>('plugin:notification|request_permission');
}

/** Shows a desktop notification; a title alone or the full options. */
export function sendNotification(options: Options | string): void {
  const opts = typeof options === 'string' ? { title: options } : options;
  invoke('plugin:notification|notify', { ...opts }).catch((err) => console.warn('notification failed:', err));
}
