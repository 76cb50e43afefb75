import { invoke } from './core';

/** Starts CORVANE when the user logs in. */
export async function enable(): Promise<void> {
  await invoke('plugin:autostart|enable');
}

/** Stops starting CORVANE at login. */
export async function disable(): Promise<void> {
  await invoke('plugin:autostart|disable');
}

/** Whether CORVANE starts at login. */
export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('plugin:autostart|is_enabled');
}
