import { vi } from 'vitest';
import type { ElectronAPI } from '../../foundation/bridge';

/** Puts a bridge of mock functions on the window; returns it. */
export function installFakeBridge(overrides: Partial<ElectronAPI> = {}): ElectronAPI {
  const stuck = new Set<string>();
  const api = {
    minimizeWindow: vi.fn(async () => undefined),
    maximizeWindow: vi.fn(async () => undefined),
    closeWindow: vi.fn(async () => undefined),
    hideWindow: vi.fn(async () => undefined),
    createStickyWindow: vi.fn(async (id: string) => void stuck.add(id)),
    closeStickyWindow: vi.fn(async (id: string) => void stuck.delete(id)),
    toggleStickyWindow: vi.fn(async (id: string) => void (stuck.has(id) ? stuck.delete(id) : stuck.add(id))),
    setStickyAlwaysOnTop: vi.fn(async () => undefined),
    focusMainWindow: vi.fn(async () => undefined),
    isStuck: vi.fn((id: string) => stuck.has(id)),
    createTaskModalWindow: vi.fn(async () => undefined),
    closeTaskModalWindow: vi.fn(async () => undefined),
    focusTaskModalWindow: vi.fn(async () => undefined),
    checkTaskModalExists: vi.fn(async () => false),
    sendNativeNotification: vi.fn(async () => undefined),
    openExternalUrl: vi.fn(async () => undefined),
    ...overrides,
  } as ElectronAPI;
  Object.defineProperty(window, 'electronAPI', { value: api, configurable: true, writable: true });
  return api;
}

export function removeFakeBridge(): void {
  delete (window as { electronAPI?: unknown }).electronAPI;
}
