// Checks of the sign-in and password forms; each answers the text to show, or null.
import { errorText } from '../ui/errorText';

export const TERMS_REQUIRED = '请阅读并同意《用户协议》和《隐私政策》';
export const INVALID_EMAIL = '请输入有效的邮箱地址';
export const INVALID_CODE = '请输入 6 位验证码';
export const SHORT_PASSWORD = '密码至少 6 位';
export const SHORT_NEW_PASSWORD = '新密码至少 6 位';
export const PASSWORDS_DIFFER = '两次输入的密码不一致';
export const INVALID_WECHAT_CODE = '请输入有效的微信授权码';

export const MIN_PASSWORD_LENGTH = 6;
export const MIN_WECHAT_CODE_LENGTH = 10;

type Check = string | null;

const first = (...checks: (() => Check)[]): Check => {
  for (const check of checks) {
    const failure = check();
    if (failure) return failure;
  }
  return null;
};

export const checkEmail = (email: string): Check => (email.includes('@') ? null : INVALID_EMAIL);
export const checkCode = (code: string): Check => (code.trim().length === 6 ? null : INVALID_CODE);
const checkTerms = (accepted: boolean): Check => (accepted ? null : TERMS_REQUIRED);

export function checkCodeLogin(form: { terms: boolean; email: string; code: string }): Check {
  return first(
    () => checkTerms(form.terms),
    () => checkEmail(form.email),
    () => checkCode(form.code),
  );
}

export function checkPasswordLogin(form: { terms: boolean; email: string; password: string }): Check {
  return first(
    () => checkTerms(form.terms),
    () => checkEmail(form.email),
    () => (form.password.length >= MIN_PASSWORD_LENGTH ? null : SHORT_PASSWORD),
  );
}

export function checkWechatStart(form: { terms: boolean }): Check {
  return checkTerms(form.terms);
}

/** The pasted code is measured before trimming, as typed. */
export function checkPastedWechatCode(text: string): Check {
  return text.length >= MIN_WECHAT_CODE_LENGTH ? null : INVALID_WECHAT_CODE;
}

export function checkReset(form: { code: string; password: string; confirm: string }): Check {
  return first(
    () => checkCode(form.code),
    () => (form.password.length >= MIN_PASSWORD_LENGTH ? null : SHORT_NEW_PASSWORD),
    () => (form.confirm === form.password ? null : PASSWORDS_DIFFER),
  );
}

export function checkSetPassword(form: { code: string; password: string; confirm: string }): Check {
  return first(
    () => checkCode(form.code),
    () => (form.password.length >= MIN_PASSWORD_LENGTH ? null : SHORT_PASSWORD),
    () => (form.confirm === form.password ? null : PASSWORDS_DIFFER),
  );
}

/** The failure as it may be shown: its own message when readable, else the fixed text. */
export function failureText(error: unknown, fallback: string): string {
  return errorText(error, fallback);
}
