import { invoke } from './ipc';

/** Opens an address with the desktop's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:shell|open', { path: url });
}

/** The deep links the program was started with, or null. */
export function getCurrentDeepLink(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current');
}
