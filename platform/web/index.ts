export { invoke, isDesktop, nativeIpc } from './ipc';
export type { NativeIpc } from './ipc';
export { listen, emit, emitTo } from './event';
export type { NativeEvent, UnlistenFn } from './event';
export { getCurrentWindow } from './window';
export type { CurrentWindow } from './window';
export { openUrl, getCurrentDeepLink } from './shell';
export { fetch } from './http';
