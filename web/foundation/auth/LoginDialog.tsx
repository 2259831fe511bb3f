// The sign-in dialog: WeChat, e-mail and password, e-mail and code, and the password reset.
import { useEffect, useState } from 'react';
import { Modal } from '../ui/Modal';
import { classNames } from '../ui/classNames';
import { useAuthStore } from './authStore';
import { cooldownOf, useCooldown } from './cooldown';
import { CodeField, DialogCard, NewPasswordFields, fieldClass, primaryButtonClass, quietButtonClass } from './dialogParts';
import {
  checkCodeLogin,
  checkEmail,
  checkPastedWechatCode,
  checkPasswordLogin,
  checkReset,
  checkWechatStart,
  failureText,
} from './validation';
import { openWechatAuthorization } from './wechatSignIn';
import { WechatIcon } from './WechatIcon';
import { LegalDocumentView, type LegalType } from './LegalDocument';

export type LoginMode = 'wechat' | 'password' | 'code';
type ResetStep = 'input' | 'verify' | 'success';

export interface LoginDialogProps {
  onClose: () => void;
  /** Runs after a sign-in from this dialog, once it has closed (the guest's data upload). */
  onSignedIn?: () => Promise<unknown> | void;
}

const TABS: { mode: LoginMode; label: string }[] = [
  { mode: 'wechat', label: '微信登录' },
  { mode: 'password', label: '密码登录' },
  { mode: 'code', label: '验证码登录' },
];

export function LoginDialog({ onClose, onSignedIn }: LoginDialogProps) {
  const isLoading = useAuthStore((s) => s.isLoading);
  const storeError = useAuthStore((s) => s.error);

  const [mode, setMode] = useState<LoginMode>('wechat');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [pastedCode, setPastedCode] = useState('');
  const [cooldown, startCooldown] = useCooldown();
  const [localError, setLocalError] = useState<string | null>(null);
  const [termsAccepted, setTermsAccepted] = useState(true);
  const [resetActive, setResetActive] = useState(false);
  const [resetStep, setResetStep] = useState<ResetStep>('input');
  const [sending, setSending] = useState(false);
  const [legal, setLegal] = useState<LegalType | null>(null);

  const clearMessages = () => {
    useAuthStore.getState().clearError();
    setLocalError(null);
  };

  // On opening and on every tab change: out of the reset, messages cleared.
  useEffect(() => {
    setResetActive(false);
    setResetStep('input');
    setNewPassword('');
    setConfirmPassword('');
    clearMessages();
  }, [mode]);

  const signedIn = () => {
    onClose();
    Promise.resolve()
      .then(() => onSignedIn?.())
      .catch(() => undefined);
  };

  /** Sends a code to the entered address; true when the service took the request. */
  const sendCode = async (): Promise<boolean> => {
    clearMessages();
    const invalid = checkEmail(email);
    if (invalid) {
      setLocalError(invalid);
      return false;
    }
    setSending(true);
    try {
      const answer = await useAuthStore.getState().sendEmailCode(email.trim());
      startCooldown(cooldownOf(answer));
      return true;
    } catch (error) {
      setLocalError(failureText(error, '发送失败'));
      return false;
    } finally {
      setSending(false);
    }
  };

  const signIn = async (invalid: string | null, call: () => Promise<void>, fallback: string) => {
    clearMessages();
    if (invalid) {
      setLocalError(invalid);
      return;
    }
    try {
      await call();
    } catch (error) {
      setLocalError(failureText(error, fallback));
      return;
    }
    signedIn();
  };

  const codeLogin = () =>
    signIn(
      checkCodeLogin({ terms: termsAccepted, email, code }),
      () => useAuthStore.getState().emailLogin(email.trim(), code.trim()),
      '登录失败',
    );

  const passwordLogin = () =>
    signIn(
      checkPasswordLogin({ terms: termsAccepted, email, password }),
      () => useAuthStore.getState().passwordLogin(email.trim(), password),
      '登录失败',
    );

  const pastedLogin = () =>
    signIn(
      checkPastedWechatCode(pastedCode),
      () => useAuthStore.getState().wechatLogin(pastedCode.trim(), 'open'),
      '微信登录失败',
    );

  const startWechat = async () => {
    clearMessages();
    const invalid = checkWechatStart({ terms: termsAccepted });
    if (invalid) {
      setLocalError(invalid);
      return;
    }
    try {
      await openWechatAuthorization();
    } catch (error) {
      setLocalError(failureText(error, '微信登录失败'));
    }
  };

  const openReset = () => {
    setResetActive(true);
    setResetStep('input');
    setCode('');
    setNewPassword('');
    setConfirmPassword('');
    clearMessages();
  };

  const leaveReset = () => {
    setResetActive(false);
    setResetStep('input');
  };

  const sendResetCode = async () => {
    if (await sendCode()) setResetStep('verify');
  };

  const submitReset = async () => {
    clearMessages();
    const invalid = checkReset({ code, password: newPassword, confirm: confirmPassword });
    if (invalid) {
      setLocalError(invalid);
      return;
    }
    try {
      await useAuthStore.getState().resetPassword(email.trim(), code.trim(), newPassword);
      setResetStep('success');
    } catch (error) {
      setLocalError(failureText(error, '重置失败'));
    }
  };

  const failure = localError ?? storeError;
  const message = failure ? failureText(failure, '登录失败，请稍后重试') : null;

  const emailField = (
    <input
      className={fieldClass}
      type="email"
      autoComplete="email"
      placeholder="邮箱地址"
      value={email}
      onChange={(e) => setEmail(e.target.value)}
    />
  );

  if (legal) {
    return (
      <Modal isOpen onClose={() => setLegal(null)}>
        <DialogCard testId="login-dialog">
          <LegalDocumentView type={legal} onBack={() => setLegal(null)} />
        </DialogCard>
      </Modal>
    );
  }

  const legalLink = (type: LegalType, text: string) => (
    <button
      type="button"
      onClick={() => setLegal(type)}
      className="text-primary-600 dark:text-primary-300 hover:underline"
    >
      {text}
    </button>
  );

  return (
    <Modal isOpen onClose={onClose} ariaLabelledBy="login-modal-title">
      <DialogCard testId="login-dialog">
        <div className="text-center mb-6">
          <h2 id="login-modal-title" className="text-xl font-bold text-slate-800 dark:text-slate-100">
            欢迎使用岚笺
          </h2>
          <p className="mt-1 text-sm text-slate-500 dark:text-slate-400">登录解锁云端同步、AI 助手与更多能力</p>
        </div>

        <div role="tablist" className="flex gap-1 p-1 mb-5 rounded-xl bg-slate-100 dark:bg-slate-800">
          {TABS.map((tab) => {
            const active = tab.mode === mode;
            return (
              <button
                key={tab.mode}
                type="button"
                role="tab"
                aria-selected={active}
                onClick={() => setMode(tab.mode)}
                className={classNames(
                  'flex-1 h-9 rounded-lg text-sm font-medium transition-colors',
                  active
                    ? tab.mode === 'wechat'
                      ? 'bg-[#07C160] text-white shadow-sm'
                      : 'bg-white dark:bg-slate-700 text-primary-600 dark:text-primary-300 shadow-sm'
                    : 'text-slate-500 dark:text-slate-400 hover:text-slate-700 dark:hover:text-slate-200',
                )}
              >
                {tab.label}
              </button>
            );
          })}
        </div>

        {mode === 'wechat' && (
          <div className="flex flex-col items-center gap-3" data-testid="wechat-tab">
            <WechatIcon className="w-14 h-14 text-[#07C160]" />
            <p className="text-sm text-slate-700 dark:text-slate-200">点击按钮，将在浏览器中打开微信登录</p>
            <p className="text-xs text-slate-400">扫码授权后将自动返回桌面应用</p>
            <button
              type="button"
              onClick={startWechat}
              disabled={isLoading}
              className="w-full h-11 flex items-center justify-center gap-2 rounded-lg bg-[#07C160] hover:bg-[#06AD56] text-white text-sm font-medium disabled:opacity-50 disabled:cursor-not-allowed"
            >
              <WechatIcon className="w-5 h-5" />
              微信一键登录
            </button>
            <div className="w-full border-t border-slate-200 dark:border-slate-700 my-2" />
            <p className="text-xs text-slate-500 dark:text-slate-400">如果自动返回失败，可粘贴授权码完成登录</p>
            <div className="w-full flex gap-2">
              <input
                className={fieldClass}
                placeholder="粘贴浏览器中的授权码"
                value={pastedCode}
                onChange={(e) => setPastedCode(e.target.value)}
              />
              <button
                type="button"
                onClick={pastedLogin}
                disabled={isLoading || pastedCode === ''}
                className="shrink-0 px-4 h-11 rounded-lg bg-[#07C160] hover:bg-[#06AD56] text-white text-sm font-medium disabled:opacity-50 disabled:cursor-not-allowed"
              >
                登录
              </button>
            </div>
          </div>
        )}

        {mode === 'code' && (
          <div className="flex flex-col gap-3" data-testid="code-tab">
            {emailField}
            <CodeField code={code} onCode={setCode} cooldown={cooldown} disabled={isLoading || sending} onSend={() => void sendCode()} />
            <button type="button" className={primaryButtonClass} onClick={codeLogin} disabled={isLoading}>
              {isLoading ? '登录中...' : '登录 / 注册'}
            </button>
          </div>
        )}

        {mode === 'password' && !resetActive && (
          <div className="flex flex-col gap-3" data-testid="password-tab">
            {emailField}
            <input
              className={fieldClass}
              type="password"
              autoComplete="current-password"
              placeholder="密码（至少 6 位）"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <div className="flex justify-end -mt-1">
              <button type="button" onClick={openReset} className="text-xs text-primary-600 dark:text-primary-300 hover:underline">
                忘记密码？
              </button>
            </div>
            <button type="button" className={primaryButtonClass} onClick={passwordLogin} disabled={isLoading}>
              {isLoading ? '登录中...' : '登录'}
            </button>
          </div>
        )}

        {mode === 'password' && resetActive && (
          <div className="flex flex-col gap-3" data-testid="password-reset">
            {resetStep === 'input' && (
              <>
                <p className="text-sm text-slate-600 dark:text-slate-300">我们将向您的邮箱发送验证码以重置密码</p>
                {emailField}
                <button type="button" className={primaryButtonClass} onClick={sendResetCode} disabled={sending}>
                  {sending ? '发送中...' : '发送验证码'}
                </button>
                <button type="button" className={quietButtonClass} onClick={leaveReset}>
                  返回登录
                </button>
              </>
            )}
            {resetStep === 'verify' && (
              <>
                <CodeField
                  code={code}
                  onCode={setCode}
                  cooldown={cooldown}
                  disabled={isLoading || sending}
                  onSend={() => void sendCode()}
                />
                <NewPasswordFields password={newPassword} confirm={confirmPassword} onPassword={setNewPassword} onConfirm={setConfirmPassword} />
                <button type="button" className={primaryButtonClass} onClick={submitReset} disabled={isLoading}>
                  {isLoading ? '重置中...' : '重置密码'}
                </button>
                <button type="button" className={quietButtonClass} onClick={leaveReset}>
                  返回登录
                </button>
              </>
            )}
            {resetStep === 'success' && (
              <>
                <p className="text-sm text-center text-green-600 dark:text-green-400">密码重置成功，请使用新密码登录</p>
                <button
                  type="button"
                  className={primaryButtonClass}
                  onClick={() => {
                    leaveReset();
                    setCode('');
                    setNewPassword('');
                    setConfirmPassword('');
                  }}
                >
                  去登录
                </button>
              </>
            )}
          </div>
        )}

        <div className="mt-5 flex items-center justify-center gap-1 text-xs text-slate-500 dark:text-slate-400">
          <input
            id="terms"
            type="checkbox"
            checked={termsAccepted}
            onChange={(e) => setTermsAccepted(e.target.checked)}
            className="w-3.5 h-3.5 accent-primary-500"
          />
          <label htmlFor="terms">我已阅读并同意</label>
          {legalLink('terms', '《用户协议》')}
          <span>和</span>
          {legalLink('privacy', '《隐私政策》')}
        </div>

        {message && (
          <p role="alert" className="mt-3 text-xs text-center text-red-500">
            {message}
          </p>
        )}

        <button type="button" className={classNames(quietButtonClass, 'mt-3')} onClick={onClose}>
          稍后再说
        </button>
      </DialogCard>
    </Modal>
  );
}

