import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { getCurrentWindow } from '@platform';
import { classNames } from '../foundation/ui/classNames';

export function TitleBarButton({
  children,
  onClick,
  className,
  title,
  ariaLabel,
}: {
  children: ReactNode;
  onClick: () => void;
  className?: string;
  title?: string;
  ariaLabel?: string;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={ariaLabel ?? title}
      onClick={onClick}
      className={classNames(
        'w-8 h-8 flex items-center justify-center rounded-md text-slate-500 dark:text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-800 transition-colors',
        className,
      )}
    >
      {children}
    </button>
  );
}

const ignore = (result: Promise<unknown> | undefined) => {
  result?.catch(() => undefined);
};

export function TitleBar() {
  const [isMac, setIsMac] = useState(false);
  useEffect(() => {
    setIsMac(typeof navigator !== 'undefined' && (navigator.platform ?? '').toLowerCase().includes('mac'));
  }, []);
  const bridge = typeof window !== 'undefined' ? window.electronAPI : undefined;

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('button')) return;
    ignore(getCurrentWindow().startDragging());
  };

  return (
    <div
      data-testid="title-bar"
      onMouseDown={onMouseDown}
      className={classNames(
        'h-10 shrink-0 flex items-center justify-between pr-4 border-b border-slate-200 dark:border-slate-800 bg-white dark:bg-slate-900 select-none cursor-default',
        isMac ? 'pl-20' : 'pl-4',
      )}
    >
      <span className="text-sm font-semibold text-slate-700 dark:text-slate-200">岚笺 Quillet</span>
      {!isMac && bridge && (
        <div className="flex items-center gap-1">
          <TitleBarButton ariaLabel="最小化" onClick={() => ignore(bridge.minimizeWindow())}>
            ─
          </TitleBarButton>
          <TitleBarButton ariaLabel="最大化" onClick={() => ignore(bridge.maximizeWindow())}>
            □
          </TitleBarButton>
          <TitleBarButton
            title="最小化到托盘"
            className="hover:bg-red-500 hover:text-white dark:hover:bg-red-500"
            onClick={() => ignore(bridge.hideWindow ? bridge.hideWindow() : bridge.closeWindow())}
          >
            ✕
          </TitleBarButton>
        </div>
      )}
    </div>
  );
}
