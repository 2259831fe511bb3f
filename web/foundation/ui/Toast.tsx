import { useEffect, type ReactNode } from 'react';
import { AlertCircleIcon, CheckIcon, CrossIcon, InfoCircleIcon } from './icons';
import { errorText } from './errorText';
import { useToastStore, type ToastType } from './toastStore';

export const TOAST_STYLES: Record<ToastType, { box: string; text: string; icon: ReactNode }> = {
  success: {
    box: 'bg-green-50 border-green-200 dark:bg-green-900/20 dark:border-green-800',
    text: 'text-green-700 dark:text-green-300',
    icon: <CheckIcon className="w-5 h-5 text-green-500" />,
  },
  error: {
    box: 'bg-red-50 border-red-200 dark:bg-red-900/20 dark:border-red-800',
    text: 'text-red-700 dark:text-red-300',
    icon: <CrossIcon className="w-5 h-5 text-red-500" />,
  },
  warning: {
    box: 'bg-orange-50 border-orange-200 dark:bg-orange-900/20 dark:border-orange-800',
    text: 'text-orange-700 dark:text-orange-300',
    icon: <AlertCircleIcon className="w-5 h-5 text-orange-500" />,
  },
  info: {
    box: 'bg-blue-50 border-blue-200 dark:bg-blue-900/20 dark:border-blue-800',
    text: 'text-blue-700 dark:text-blue-300',
    icon: <InfoCircleIcon className="w-5 h-5 text-blue-500" />,
  },
};

export interface ToastProps {
  id: string;
  type: ToastType;
  message: string;
  duration?: number;
  onClose: (id: string) => void;
}

export function Toast({ id, type, message, duration = 3000, onClose }: ToastProps) {
  useEffect(() => {
    const timer = setTimeout(() => onClose(id), duration);
    return () => clearTimeout(timer);
  }, [id, duration, onClose]);

  const style = TOAST_STYLES[type] ?? TOAST_STYLES.info;
  return (
    <div
      role="alert"
      className={`pointer-events-auto flex items-start gap-3 min-w-[260px] max-w-sm px-4 py-3 rounded-xl border shadow-lg ${style.box}`}
    >
      <span className="shrink-0 mt-px">{style.icon}</span>
      <p className={`flex-1 text-sm font-medium break-all ${style.text}`}>{type === 'error' ? errorText(message, '操作失败') : message}</p>
      <button
        type="button"
        aria-label="关闭"
        onClick={() => onClose(id)}
        className={`shrink-0 rounded-md opacity-60 hover:opacity-80 transition-opacity ${style.text}`}
      >
        <CrossIcon className="w-4 h-4" />
      </button>
    </div>
  );
}

/** Top of floating layers: clear of the 40 px title bar and its window buttons. */
export const BELOW_TITLE_BAR = 'top-12';

export function ToastContainer() {
  const toasts = useToastStore((s) => s.toasts);
  const removeToast = useToastStore((s) => s.removeToast);
  if (toasts.length === 0) return null;
  return (
    <div data-testid="toasts" className={`fixed ${BELOW_TITLE_BAR} right-4 z-[100] flex flex-col gap-2 pointer-events-none`}>
      {toasts.map((t) => (
        <Toast key={t.id} id={t.id} type={t.type} message={t.message} duration={t.duration} onClose={removeToast} />
      ))}
    </div>
  );
}
