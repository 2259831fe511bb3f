import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastMessage {
  id: string;
  type: ToastType;
  message: string;
  duration: number;
}

export const MAX_TOASTS = 5;

interface ToastState {
  toasts: ToastMessage[];
  addToast(toast: Omit<ToastMessage, 'id'>): void;
  removeToast(id: string): void;
  clearToasts(): void;
}

let toastSeq = 0;

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  addToast({ type, message, duration }) {
    toastSeq += 1;
    const toast: ToastMessage = { id: `toast-${toastSeq}-${Date.now()}`, type, message, duration };
    set({ toasts: [...get().toasts, toast].slice(-MAX_TOASTS) });
  },
  removeToast(id) {
    const toasts = get().toasts;
    if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
  },
  clearToasts() {
    set({ toasts: [] });
  },
}));

const add = (type: ToastType) => (message: string, duration: number) =>
  useToastStore.getState().addToast({ type, message, duration });

export const toast = {
  success: (message: string, duration = 3000) => add('success')(message, duration),
  error: (message: string, duration = 5000) => add('error')(message, duration),
  warning: (message: string, duration = 4000) => add('warning')(message, duration),
  info: (message: string, duration = 3000) => add('info')(message, duration),
};
