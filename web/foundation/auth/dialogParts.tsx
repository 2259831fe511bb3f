// Pieces shared by the account dialogs: the card, the fields and the code row.
import type { ReactNode } from 'react';
import { codeInput } from './cooldown';

export const fieldClass =
  'w-full h-11 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm text-slate-800 dark:text-slate-100 placeholder:text-slate-400 outline-none focus:border-primary-500 focus:ring-2 focus:ring-primary-500/20';
export const primaryButtonClass =
  'w-full h-11 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium transition-colors disabled:opacity-50 disabled:cursor-not-allowed';
export const codeButtonClass =
  'shrink-0 w-28 h-11 rounded-lg border border-primary-500 text-primary-600 dark:text-primary-300 text-sm font-medium hover:bg-primary-50 dark:hover:bg-slate-700 disabled:opacity-50 disabled:cursor-not-allowed';
export const quietButtonClass =
  'w-full h-10 rounded-lg text-sm text-slate-500 dark:text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-700';

/** The card every account dialog sits in. */
export function DialogCard({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div
      data-testid={testId}
      className="w-full max-w-sm mx-4 bg-white dark:bg-slate-900 rounded-2xl shadow-2xl p-8 max-h-[calc(100vh-2rem)] overflow-y-auto"
    >
      {children}
    </div>
  );
}

export function CodeField({
  code,
  onCode,
  cooldown,
  disabled,
  onSend,
}: {
  code: string;
  onCode: (code: string) => void;
  cooldown: number;
  disabled: boolean;
  onSend: () => void;
}) {
  return (
    <div className="flex gap-2">
      <input
        className={fieldClass}
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="6 位验证码"
        value={code}
        onChange={(e) => onCode(codeInput(e.target.value))}
      />
      <button type="button" className={codeButtonClass} disabled={cooldown > 0 || disabled} onClick={onSend}>
        {cooldown > 0 ? `${cooldown}s` : '发送验证码'}
      </button>
    </div>
  );
}

/** The new password and its confirmation, as every password form asks them. */
export function NewPasswordFields({
  password,
  confirm,
  onPassword,
  onConfirm,
}: {
  password: string;
  confirm: string;
  onPassword: (value: string) => void;
  onConfirm: (value: string) => void;
}) {
  return (
    <>
      <input
        className={fieldClass}
        type="password"
        autoComplete="new-password"
        placeholder="新密码（至少 6 位）"
        value={password}
        onChange={(e) => onPassword(e.target.value)}
      />
      <input
        className={fieldClass}
        type="password"
        autoComplete="new-password"
        placeholder="确认新密码"
        value={confirm}
        onChange={(e) => onConfirm(e.target.value)}
      />
    </>
  );
}
