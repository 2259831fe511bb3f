export const SKIP_PASSWORD_HINT_KEY = 'quillet_skip_password_hint';

export function isPasswordHintSkipped(): boolean {
  try {
    return localStorage.getItem(SKIP_PASSWORD_HINT_KEY) === '1';
  } catch {
    return false;
  }
}

export function skipPasswordHint(): void {
  try {
    localStorage.setItem(SKIP_PASSWORD_HINT_KEY, '1');
  } catch (error) {
    console.error('[auth] Failed to save the password hint choice:', error);
  }
}
