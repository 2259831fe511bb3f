// The page's one way to the desktop: window operations, native commands and link opening.
import { getCurrentWindow, invoke, openUrl } from '@platform';

export const STICKY_NOTES_CHANGED = 'sticky-notes-changed';

export interface StickyNotesChangedDetail {
  taskId: string;
  isStuck: boolean;
}

export type TaskModalMode = 'create' | 'edit';

export interface ElectronAPI {
  minimizeWindow(): Promise<unknown>;
  maximizeWindow(): Promise<unknown>;
  closeWindow(): Promise<unknown>;
  hideWindow(): Promise<unknown>;
  createStickyWindow(taskId: string): Promise<unknown>;
  closeStickyWindow(taskId: string): Promise<unknown>;
  toggleStickyWindow(taskId: string): Promise<unknown>;
  setStickyAlwaysOnTop(taskId: string, alwaysOnTop: boolean): Promise<unknown>;
  focusMainWindow(): Promise<unknown>;
  isStuck(taskId: string): boolean;
  createTaskModalWindow(
    mode: TaskModalMode,
    taskId?: string | null,
    defaultDueDate?: string | null,
    defaultListId?: string | null,
  ): Promise<unknown>;
  closeTaskModalWindow(): Promise<unknown>;
  focusTaskModalWindow(): Promise<unknown>;
  checkTaskModalExists(): Promise<boolean>;
  sendNativeNotification(title: string, body: string): Promise<unknown>;
  openExternalUrl(url: string): Promise<unknown>;
}

declare global {
  interface Window {
    electronAPI?: ElectronAPI;
    __DESKTOP_APP__?: boolean;
  }
}

/** Where the bridge keeps which tasks are pinned and where their notes sit. */
export interface StickyRecords {
  stick(taskId: string): void;
  unstick(taskId: string): void;
  /** Flips the pin and answers the new state. */
  toggle(taskId: string): boolean;
  isStuck(taskId: string): boolean;
  geometry(taskId: string): { x?: number; y?: number; width?: number; height?: number } | undefined;
  /** Calls `listener` when a task is pinned or torn off (not when a note moves); returns the unsubscribe. */
  subscribe?(listener: () => void): () => void;
}

const noRecords: StickyRecords = {
  stick: () => undefined,
  unstick: () => undefined,
  toggle: () => false,
  isStuck: () => false,
  geometry: () => undefined,
};

let stickyRecords: StickyRecords = noRecords;

/** The page's start-up hands the bridge its sticky-note records. */
export function setStickyRecords(records: StickyRecords): void {
  stickyRecords = records;
}

/** Listens for pins and tear-offs in this window's records (of any origin). */
export function subscribePinned(listener: () => void): () => void {
  return stickyRecords.subscribe?.(listener) ?? (() => undefined);
}

export const logger = {
  debug: (..._args: unknown[]): void => undefined,
  info: (..._args: unknown[]): void => undefined,
  error: (...args: unknown[]): void => console.error('[ERROR]', ...args),
};

/** Drops arguments the caller left out, so the native side applies its defaults. */
function present(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out;
}

function announce(taskId: string, isStuck: boolean): void {
  window.dispatchEvent(
    new CustomEvent<StickyNotesChangedDetail>(STICKY_NOTES_CHANGED, { detail: { taskId, isStuck } }),
  );
}

function openSticky(taskId: string): Promise<unknown> {
  return invoke('create_sticky_window', present({ taskId, ...stickyRecords.geometry(taskId) }));
}

export function createElectronAPI(): ElectronAPI {
  return {
    minimizeWindow: () => getCurrentWindow().minimize(),
    maximizeWindow: async () => {
      const win = getCurrentWindow();
      return (await win.isMaximized()) ? win.unmaximize() : win.maximize();
    },
    closeWindow: () => getCurrentWindow().close(),
    hideWindow: () => getCurrentWindow().hide(),
    createStickyWindow: (taskId) => {
      stickyRecords.stick(taskId);
      announce(taskId, true);
      return openSticky(taskId);
    },
    closeStickyWindow: (taskId) => {
      stickyRecords.unstick(taskId);
      announce(taskId, false);
      return invoke('close_sticky_window', { taskId });
    },
    toggleStickyWindow: (taskId) => {
      const stuck = stickyRecords.toggle(taskId);
      announce(taskId, stuck);
      return stuck ? openSticky(taskId) : invoke('close_sticky_window', { taskId });
    },
    setStickyAlwaysOnTop: (taskId, alwaysOnTop) => invoke('set_sticky_always_on_top', { taskId, alwaysOnTop }),
    focusMainWindow: () => invoke('focus_main_window'),
    isStuck: (taskId) => stickyRecords.isStuck(taskId),
    createTaskModalWindow: (mode, taskId, defaultDueDate, defaultListId) =>
      invoke('create_task_modal_window', present({ mode, taskId, defaultDueDate, defaultListId })),
    closeTaskModalWindow: () => invoke('close_task_modal_window'),
    focusTaskModalWindow: () => invoke('focus_task_modal_window'),
    checkTaskModalExists: () => invoke<boolean>('check_task_modal_exists'),
    sendNativeNotification: (title, body) => invoke('send_notification', { title, body }),
    openExternalUrl: (url) => openUrl(url),
  };
}

export function installBridge(): ElectronAPI {
  if (!window.electronAPI) {
    Object.defineProperty(window, 'electronAPI', {
      value: createElectronAPI(),
      writable: false,
      configurable: true,
      enumerable: true,
    });
  }
  return window.electronAPI!;
}

if (typeof window !== 'undefined') installBridge();
