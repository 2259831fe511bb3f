// The password card and its dialog: set a password by e-mail code, or change it.
import { useEffect, useRef, useState } from 'react';
import { useAuthStore } from '../../foundation/auth/authStore';
import { codeInput, cooldownOf, useCooldown } from '../../foundation/auth/cooldown';
import { DialogCard, NewPasswordFields, fieldClass, primaryButtonClass } from '../../foundation/auth/dialogParts';
import { INVALID_CODE, MIN_PASSWORD_LENGTH, PASSWORDS_DIFFER, SHORT_PASSWORD, failureText } from '../../foundation/auth/validation';
import { Modal } from '../../foundation/ui/Modal';
import { classNames } from '../../foundation/ui/classNames';
import { SettingsCard, smallButton, smallButtonClass } from './SettingsCard';

export type PasswordMode = 'set' | 'change';

const CLOSE_AFTER_SUCCESS_MS = 1500;

/** Checks in the dialog's order: the new password, its repetition, then (to set) the code. */
export function checkPasswordForm(mode: PasswordMode, form: { password: string; confirm: string; code: string }): string | null {
  if (form.password.length < MIN_PASSWORD_LENGTH) return SHORT_PASSWORD;
  if (form.confirm !== form.password) return PASSWORDS_DIFFER;
  if (mode === 'set' && !/^\d{6}$/.test(form.code)) return INVALID_CODE;
  return null;
}

function PasswordDialog({ mode, email, onClose }: { mode: PasswordMode; email: string | null; onClose: () => void }) {
  const [code, setCode] = useState('');
  const [oldPassword, setOldPassword] = useState('');
  const [password, setPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [cooldown, startCooldown] = useCooldown();
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
  }, []);

  const sendCode = async () => {
    if (!email) return;
    setError(null);
    try {
      startCooldown(cooldownOf(await useAuthStore.getState().sendEmailCode(email)));
    } catch (failure) {
      setError(failureText(failure, '发送失败'));
    }
  };

  const save = async () => {
    setError(null);
    setSuccess(null);
    const invalid = checkPasswordForm(mode, { password, confirm: confirmPassword, code });
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    try {
      if (mode === 'set') {
        await useAuthStore.getState().setPassword(email ?? '', code, password);
        setSuccess('密码设置成功');
      } else {
        await useAuthStore.getState().changePassword(oldPassword, password);
        setSuccess('密码修改成功');
      }
      closeTimer.current = setTimeout(onClose, CLOSE_AFTER_SUCCESS_MS);
    } catch (failure) {
      setError(failureText(failure, '操作失败'));
    } finally {
      setBusy(false);
    }
  };

  const title = mode === 'set' ? '设置登录密码' : '修改登录密码';
  return (
    <Modal isOpen onClose={onClose} ariaLabelledBy="password-dialog-title">
      <DialogCard testId="password-dialog">
        <h2 id="password-dialog-title" className="text-lg font-bold text-slate-800 dark:text-slate-100 mb-4">
          {title}
        </h2>
        <div className="flex flex-col gap-3">
          {mode === 'set' ? (
            <>
              <p className="text-sm text-slate-500 dark:text-slate-400 break-all">验证码将发送至：{email || '未知邮箱'}</p>
              <div className="flex gap-2">
                <input
                  className={fieldClass}
                  inputMode="numeric"
                  placeholder="6 位验证码"
                  value={code}
                  onChange={(e) => setCode(codeInput(e.target.value))}
                />
                <button
                  type="button"
                  className={classNames(smallButton('plain', 'tall'), 'shrink-0 w-28')}
                  disabled={cooldown > 0 || !email}
                  onClick={() => void sendCode()}
                >
                  {cooldown > 0 ? `${cooldown}s` : '发送验证码'}
                </button>
              </div>
            </>
          ) : (
            <input
              className={fieldClass}
              type="password"
              autoComplete="current-password"
              placeholder="旧密码"
              value={oldPassword}
              onChange={(e) => setOldPassword(e.target.value)}
            />
          )}
          <NewPasswordFields password={password} confirm={confirmPassword} onPassword={setPassword} onConfirm={setConfirmPassword} />
          {error && (
            <p role="alert" className="text-xs text-red-500">
              {error}
            </p>
          )}
          {success && <p className="text-xs text-green-600 dark:text-green-400">{success}</p>}
          <div className="flex gap-2 mt-2">
            <button type="button" className={classNames(smallButton('plain', 'tall'), 'flex-1')} onClick={onClose}>
              取消
            </button>
            <button type="button" className={classNames(primaryButtonClass, 'flex-1')} disabled={busy} onClick={() => void save()}>
              {busy ? '保存中...' : '保存'}
            </button>
          </div>
        </div>
      </DialogCard>
    </Modal>
  );
}

export function PasswordCard() {
  const hasPassword = useAuthStore((s) => s.user?.hasPassword === true);
  const email = useAuthStore((s) => s.user?.email ?? null);
  const [mode, setMode] = useState<PasswordMode | null>(null);

  return (
    <SettingsCard
      title="密码管理"
      testId="password-card"
      action={
        <button type="button" className={smallButtonClass} onClick={() => setMode(hasPassword ? 'change' : 'set')}>
          {hasPassword ? '修改密码' : '设置密码'}
        </button>
      }
    >
      <p className="text-sm text-slate-500 dark:text-slate-400">
        {hasPassword ? '已设置登录密码' : '未设置登录密码，建议设置以提升账号安全'}
      </p>
      {mode && <PasswordDialog key={mode} mode={mode} email={email} onClose={() => setMode(null)} />}
    </SettingsCard>
  );
}
