import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { classNames } from './classNames';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'outline' | 'outline-danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
}

const VARIANTS: Record<ButtonVariant, string> = {
  primary: 'bg-[#3B82F6] hover:bg-[#2563EB] text-white focus:ring-[#3B82F6]/40',
  secondary:
    'bg-white hover:bg-[#F8FAFC] text-[#1E293B] border border-[#E2E8F0] focus:ring-[#E2E8F0] dark:bg-slate-700 dark:hover:bg-slate-600 dark:text-slate-100 dark:border-slate-600 dark:focus:ring-slate-600',
  ghost: 'bg-transparent hover:bg-[#EFF6FF] text-[#3B82F6] focus:ring-[#3B82F6]/20',
  danger: 'bg-[#EF4444] hover:bg-[#DC2626] text-white focus:ring-[#EF4444]/40',
  outline:
    'bg-transparent hover:bg-slate-50 dark:hover:bg-slate-700 text-slate-600 dark:text-slate-300 border border-slate-300 dark:border-slate-500 focus:ring-slate-300/40',
  'outline-danger':
    'bg-transparent hover:bg-red-50 dark:hover:bg-red-900/20 text-red-500 dark:text-red-400 border border-red-400 dark:border-red-500 focus:ring-red-400/40',
};

const SIZES: Record<ButtonSize, string> = {
  sm: 'h-8 px-3 text-sm',
  md: 'h-9 px-4 text-sm',
  lg: 'h-11 px-6 text-base',
};

export function Spinner({ className }: { className?: string }) {
  return (
    <svg className={classNames('animate-spin', className)} viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <circle cx="12" cy="12" r="10" stroke="currentColor" strokeWidth="4" className="opacity-25" />
      <path d="M22 12a10 10 0 00-10-10" stroke="currentColor" strokeWidth="4" strokeLinecap="round" />
    </svg>
  );
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'primary', size = 'md', isLoading = false, disabled, className, children, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || isLoading}
      className={classNames(
        'inline-flex items-center justify-center gap-2 font-medium rounded-lg outline-none focus:ring-2 transition-transform transition-opacity transition-colors active:scale-[0.96] disabled:opacity-50 disabled:cursor-not-allowed',
        VARIANTS[variant] ?? VARIANTS.primary,
        SIZES[size] ?? SIZES.md,
        className,
      )}
      {...rest}
    >
      {isLoading && <Spinner className="w-4 h-4" />}
      {children}
    </button>
  );
});
