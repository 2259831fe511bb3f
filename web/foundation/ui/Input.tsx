import { forwardRef, useId, type InputHTMLAttributes, type ReactNode } from 'react';
import { classNames } from './classNames';

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'prefix'> {
  label?: ReactNode;
  error?: string;
  size?: 'sm' | 'md' | 'lg';
  prefix?: ReactNode;
  suffix?: ReactNode;
}

const SIZES = {
  sm: 'h-8 px-2 text-xs',
  md: 'h-10 px-3 text-sm',
  lg: 'h-12 px-4 text-base',
};

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { label, error, size = 'md', prefix, suffix, className, id, ...rest },
  ref,
) {
  const autoId = useId();
  const inputId = id ?? autoId;
  return (
    <div className="block w-full">
      {label && (
        <label htmlFor={inputId} className="block text-sm font-medium text-[#1E293B] dark:text-slate-200 mb-1.5">
          {label}
        </label>
      )}
      <div className="relative">
        {prefix && (
          <span className="absolute left-3 top-1/2 -translate-y-1/2 text-[#94A3B8] pointer-events-none">{prefix}</span>
        )}
        <input
          ref={ref}
          id={inputId}
          aria-invalid={error ? true : undefined}
          className={classNames(
            'w-full bg-white dark:bg-slate-800 rounded-lg border text-[#1E293B] dark:text-slate-100 placeholder:text-[#94A3B8] outline-none transition-colors focus:ring-2',
            error
              ? 'border-[#EF4444] focus:border-[#EF4444] ring-[#EF4444]/20 focus:ring-[#EF4444]/20'
              : 'border-[#E2E8F0] dark:border-slate-600 hover:border-[#CBD5E1] focus:border-[#3B82F6] focus:ring-[#3B82F6]/20',
            SIZES[size] ?? SIZES.md,
            prefix ? 'pl-9' : undefined,
            suffix ? 'pr-9' : undefined,
            className,
          )}
          {...rest}
        />
        {suffix && <span className="absolute right-3 top-1/2 -translate-y-1/2 text-[#94A3B8]">{suffix}</span>}
      </div>
      {error && <p className="mt-1 text-[12px] text-[#EF4444]">{error}</p>}
    </div>
  );
});
