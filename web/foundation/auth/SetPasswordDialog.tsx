// Sets a login password after verifying the user's e-mail with a code.
import { useState } from 'react';
import { Modal } from '../ui/Modal';
import { classNames } from '../ui/classNames';
import { useAuthStore } from './authStore';
import { cooldownOf, useCooldown } from './cooldown';
import { CodeField, DialogCard, NewPasswordFields, primaryButtonClass, quietButtonClass } from './dialogParts';
import { checkSetPassword, failureText } from './validation';

export interface SetPasswordDialogProps {
  email: string;
  onClose: () => void;
  onSuccess: () => void;
}

export function SetPasswordDialog({ email, onClose, onSuccess }: SetPasswordDialogProps) {
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [cooldown, startCooldown] = useCooldown();
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const sendCode = async () => {
    setError(null);
    try {
      startCooldown(cooldownOf(await useAuthStore.getState().sendEmailCode(email)));
    } catch (failure) {
      setError(failureText(failure, '发送失败'));
    }
  };

  const submit = async () => {
    const invalid = checkSetPassword({ code, password, confirm: confirmPassword });
    if (invalid) {
      setError(invalid);
      return;
    }
    setError(null);
    setSaving(true);
    try {
      await useAuthStore.getState().setPassword(email, code, password);
      setSaving(false);
      onSuccess();
    } catch (failure) {
      setSaving(false);
      setError(failureText(failure, '设置密码失败'));
    }
  };

  return (
    <Modal isOpen onClose={onClose} ariaLabelledBy="set-password-title">
      <DialogCard testId="set-password-dialog">
        <div className="text-center mb-5">
          <h2 id="set-password-title" className="text-xl font-bold text-slate-800 dark:text-slate-100">
            设置登录密码
          </h2>
          <p className="mt-1 text-sm text-slate-500 dark:text-slate-400">验证邮箱后设置密码，下次可用密码快速登录</p>
        </div>
        <div className="flex flex-col gap-3">
          <div className="px-3 py-2 rounded-lg bg-slate-100 dark:bg-slate-800 text-sm text-slate-600 dark:text-slate-300 break-all">
            验证邮箱：{email}
          </div>
          <CodeField code={code} onCode={setCode} cooldown={cooldown} disabled={false} onSend={() => void sendCode()} />
          <NewPasswordFields password={password} confirm={confirmPassword} onPassword={setPassword} onConfirm={setConfirmPassword} />
          {error && (
            <p role="alert" className="text-xs text-center text-red-500">
              {error}
            </p>
          )}
          <button type="button" className={primaryButtonClass} onClick={submit} disabled={saving}>
            {saving ? '保存中...' : '确认设置'}
          </button>
          <button type="button" className={classNames(quietButtonClass)} onClick={onClose}>
            稍后再说
          </button>
        </div>
      </DialogCard>
    </Modal>
  );
}
