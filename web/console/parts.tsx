// Small pieces shared by the console's tabs.
import type { ReactNode } from 'react';
import { classNames } from '../foundation/ui/classNames';

/** An ISO instant as a zh-CN date; "-" when it cannot be read. */
export function formatDate(iso: string | null | undefined): string {
  if (!iso) return '-';
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '-' : date.toLocaleDateString('zh-CN');
}

export function Card({ title, actions, children, className }: { title?: string; actions?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section
      className={classNames(
        'bg-white dark:bg-slate-900 rounded-xl border border-slate-200 dark:border-slate-800 shadow-sm',
        className,
      )}
    >
      {(title || actions) && (
        <header className="flex items-center justify-between gap-3 px-5 py-3 border-b border-slate-100 dark:border-slate-800">
          {title && <h2 className="text-base font-semibold text-slate-800 dark:text-slate-100">{title}</h2>}
          {actions}
        </header>
      )}
      {children}
    </section>
  );
}

const PILL_TONES = {
  red: 'bg-red-100 text-red-700 dark:bg-red-900/30 dark:text-red-300',
  green: 'bg-green-100 text-green-700 dark:bg-green-900/30 dark:text-green-300',
  blue: 'bg-blue-100 text-blue-700 dark:bg-blue-900/30 dark:text-blue-300',
  grey: 'bg-slate-100 text-slate-600 dark:bg-slate-800 dark:text-slate-300',
} as const;

export function Pill({ tone, children, testId }: { tone: keyof typeof PILL_TONES; children: ReactNode; testId?: string }) {
  return (
    <span data-testid={testId} className={classNames('inline-block px-2 py-0.5 rounded-full text-xs font-medium whitespace-nowrap', PILL_TONES[tone])}>
      {children}
    </span>
  );
}

/** A tab bar whose chosen tab is underlined in the primary colour. */
export function TabBar<K extends string>({
  tabs,
  current,
  onChange,
  label,
}: {
  tabs: readonly { key: K; label: string }[];
  current: K;
  onChange: (key: K) => void;
  label: string;
}) {
  return (
    <div role="tablist" aria-label={label} className="flex gap-1 border-b border-slate-200 dark:border-slate-800">
      {tabs.map((tab) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          aria-selected={tab.key === current}
          onClick={() => onChange(tab.key)}
          className={classNames(
            'px-4 py-2.5 -mb-px text-sm font-medium border-b-2 transition-colors',
            tab.key === current
              ? 'border-primary-500 text-primary-600 dark:text-primary-400'
              : 'border-transparent text-slate-500 hover:text-slate-700 dark:text-slate-400 dark:hover:text-slate-200',
          )}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

/** One table row spanning every column, for the loading and empty states. */
export function MessageRow({ columns, children }: { columns: number; children: ReactNode }) {
  return (
    <tr>
      <td colSpan={columns} className="px-4 py-10 text-center text-sm text-slate-400 dark:text-slate-500">
        {children}
      </td>
    </tr>
  );
}

export const TABLE = 'w-full text-sm text-left';
export const TH = 'px-4 py-2.5 font-medium text-slate-500 dark:text-slate-400 whitespace-nowrap';
export const TD = 'px-4 py-2.5 text-slate-700 dark:text-slate-200';
