// One white card of the settings page under its heading.
import type { ReactNode } from 'react';

// A small button is one size and one tone: a class added on top to change
// either would lose to the one it contradicts whenever the stylesheet
// happens to list that one later.
const SMALL_BUTTON_SIZES = {
  md: 'h-9 px-4 text-sm',
  tall: 'h-11 px-4 text-sm',
  xs: 'h-8 px-3 text-xs',
} as const;
const PLAIN_FACE = 'border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 hover:bg-slate-50 dark:hover:bg-slate-700';
const SMALL_BUTTON_TONES = {
  plain: `${PLAIN_FACE} text-slate-700 dark:text-slate-200`,
  danger: `${PLAIN_FACE} text-red-500 hover:text-red-600`,
  primary: 'border-primary-500 bg-primary-500 text-white hover:bg-primary-600',
} as const;

export function smallButton(
  tone: keyof typeof SMALL_BUTTON_TONES = 'plain',
  size: keyof typeof SMALL_BUTTON_SIZES = 'md',
): string {
  return `${SMALL_BUTTON_SIZES[size]} rounded-lg border ${SMALL_BUTTON_TONES[tone]} disabled:opacity-50 disabled:cursor-not-allowed`;
}

export const smallButtonClass = smallButton();

export function SettingsCard({
  title,
  action,
  children,
  testId,
}: {
  title?: string;
  action?: ReactNode;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <section
      data-testid={testId}
      className="bg-white dark:bg-slate-900 rounded-2xl border border-slate-200/70 dark:border-slate-800 p-6 shadow-sm empty:hidden"
    >
      {title && (
        <div className="flex items-center justify-between gap-3 mb-4">
          <h2 className="text-base font-semibold text-slate-800 dark:text-slate-100">{title}</h2>
          {action}
        </div>
      )}
      {children}
    </section>
  );
}
