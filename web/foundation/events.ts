// Page events any window part may raise; the shell listens to them.
import type { ToastType } from './ui/toastStore';

/** A toast raised by a part that has no access to the toast store's window. */
export const TOAST_EVENT = 'quillet:toast';
/** Asks the shell to open the sign-in dialog. */
export const OPEN_LOGIN_EVENT = 'quillet:open-login';

export interface ToastEventDetail {
  message?: string;
  type?: ToastType;
  duration?: number;
}

export function requestLogin(): void {
  window.dispatchEvent(new CustomEvent(OPEN_LOGIN_EVENT));
}
