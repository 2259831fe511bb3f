import { forwardRef, type InputHTMLAttributes, type ReactNode } from 'react';
import { classNames } from './classNames';
import { CheckIcon } from './icons';

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type'> {
  label?: ReactNode;
}

export const Checkbox = forwardRef<HTMLInputElement, CheckboxProps>(function Checkbox(
  { label, checked, onChange, className, ...rest },
  ref,
) {
  return (
    <label className={classNames('group inline-flex items-center gap-2 cursor-pointer select-none', className)}>
      <input ref={ref} type="checkbox" className="sr-only" checked={checked} onChange={onChange} {...rest} />
      <span
        aria-hidden="true"
        className={classNames(
          'w-5 h-5 shrink-0 rounded-md border-2 flex items-center justify-center transition-colors',
          checked ? 'bg-[#22C55E] border-[#22C55E]' : 'bg-white border-[#CBD5E1] group-hover:border-[#94A3B8]',
        )}
      >
        {checked && <CheckIcon className="w-3.5 h-3.5 text-white" strokeWidth={3} />}
      </span>
      {label !== undefined && <span className="text-sm text-[#1E293B] dark:text-slate-200">{label}</span>}
    </label>
  );
});
