import { invoke, nativeIpc } from './ipc';

/** Operations on the window that runs this page. */
export interface CurrentWindow {
  readonly label: string;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  close(): Promise<void>;
  hide(): Promise<void>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  startDragging(): Promise<void>;
}

export function getCurrentWindow(): CurrentWindow {
  const label = nativeIpc()?.label ?? '';
  const op = <T>(name: string) => () => invoke<T>(`plugin:window|${name}`, { label });
  return {
    label,
    minimize: op('minimize'),
    maximize: op('maximize'),
    unmaximize: op('unmaximize'),
    isMaximized: op<boolean>('is_maximized'),
    isVisible: op<boolean>('is_visible'),
    close: op('close'),
    hide: op('hide'),
    show: op('show'),
    setFocus: op('set_focus'),
    startDragging: op('start_dragging'),
  };
}
