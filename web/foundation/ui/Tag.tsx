import type { HTMLAttributes } from 'react';
import { classNames } from './classNames';
import { CrossIcon } from './icons';

export interface TagProps extends HTMLAttributes<HTMLSpanElement> {
  label: string;
  color?: string;
  size?: 'sm' | 'md';
  onRemove?: () => void;
}

export function Tag({ label, color = '#3B82F6', size = 'sm', onRemove, className, style, ...rest }: TagProps) {
  return (
    <span
      className={classNames(
        'inline-flex items-center gap-1 rounded-full font-medium whitespace-nowrap',
        size === 'md' ? 'h-[26px] px-3 text-sm' : 'h-[22px] px-2.5 text-xs',
        className,
      )}
      style={{ color, backgroundColor: `${color}18`, ...style }}
      {...rest}
    >
      {label}
      {onRemove && (
        <button
          type="button"
          aria-label={`移除 ${label}`}
          onClick={onRemove}
          className="rounded-full hover:text-red-500 hover:bg-red-50 transition-colors"
        >
          <CrossIcon className="w-3 h-3" />
        </button>
      )}
    </span>
  );
}
