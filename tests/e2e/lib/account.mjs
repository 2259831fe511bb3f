// Signing in and out in the real program, and the stand-in service's test
// controls (outbox, clock, notifications) the account and focus tests use.
import { SERVICE_ORIGIN } from './app.mjs';
import { waitFor } from './webdriver.mjs';

/** Calls a test-control endpoint of the service; returns the envelope's data. */
export async function testControl(method, path, body) {
  const res = await fetch(`${SERVICE_ORIGIN}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const envelope = await res.json();
  if (envelope.code !== 200) throw new Error(`${method} ${path}: ${envelope.code} ${envelope.message}`);
  return envelope.data;
}

/** A public API call without a token: {code, data, status}. */
export async function publicCall(method, apiPath, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${SERVICE_ORIGIN}/api/v1${apiPath}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const envelope = await res.json();
  return { status: res.status, code: envelope.code, data: envelope.data, message: envelope.message };
}

export const latestMail = (email) => testControl('GET', `/test/outbox/latest?email=${encodeURIComponent(email)}`).catch(() => null);

/** Waits for a code mailed to `email` after `since` (the previous mail, or null). */
export async function newCode(email, since) {
  const mail = await waitFor(async () => {
    const m = await latestMail(email);
    return m && (!since || m.sentAt !== since.sentAt || m.code !== since.code) ? m : null;
  }, { message: `a new code for ${email}` });
  return mail.code;
}

/** Moves the service clock, e.g. past the 60 s wait between two codes. */
export const advanceClock = (seconds) => testControl('POST', '/test/clock', { advanceSeconds: seconds });

/** Signs in a user directly at the service; returns the login answer. */
export async function serviceEmailLogin(email) {
  const before = await latestMail(email);
  const sent = await publicCall('POST', '/auth/email/send-code', { email });
  if (sent.code !== 200 || !sent.data.sent) throw new Error(`send-code: ${JSON.stringify(sent)}`);
  const code = await newCode(email, before);
  const answer = await publicCall('POST', '/auth/email/login', { email, code, deviceId: `node-${Date.now()}` });
  if (answer.code !== 200) throw new Error(`login: ${answer.message}`);
  return answer.data;
}

/** Clicks the element matching `css` whose trimmed text is exactly `text`. */
export async function clickText(s, css, text) {
  const ref = await waitFor(async () => {
    const el = await s.execute(
      'return Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.trim() === arguments[1]) || null;',
      css,
      text,
    );
    return el ? Object.values(el)[0] : null;
  }, { message: `${css} reading "${text}"` });
  await s.click(ref);
}

export async function typeInto(s, placeholder, text) {
  const el = await waitFor(() => s.find(`input[placeholder="${placeholder}"]`), { message: `field ${placeholder}` });
  await s.cmd('POST', `/element/${el}/clear`, {});
  await s.type(el, text);
}

export const pageUser = async (s) => JSON.parse((await s.execute("return localStorage.getItem('quillet-auth-web');")) ?? 'null')?.state?.user ?? null;
export const bodyText = (s) => s.execute('return document.body.innerText;');
export const dialogOpen = (s) => s.execute("return !!document.querySelector('[data-testid=login-dialog]');");
export const guestBanner = async (s) => (await bodyText(s)).includes('当前为游客模式，数据仅保存在本地');

/** Opens the sign-in dialog from the guest banner. */
export async function openLoginDialog(s) {
  // An ended session opens the dialog by itself.
  await waitFor(async () => (await dialogOpen(s)) || guestBanner(s), { message: 'guest banner', timeout: 20000 });
  if (await dialogOpen(s)) return;
  const button = await waitFor(async () => {
    const el = await s.execute("return Array.from(document.querySelectorAll('button')).find((e) => e.textContent.includes('登录同步')) || null;");
    return el ? Object.values(el)[0] : null;
  }, { message: 'the banner\'s sign-in button' });
  await s.click(button);
  await waitFor(() => dialogOpen(s), { message: 'sign-in dialog', timeout: 15000 });
}

/** Signs the guest in through the dialog's code tab with the code from the outbox. */
export async function signInByEmailCode(s, email) {
  await openLoginDialog(s);
  await clickText(s, '[role=tab]', '验证码登录');
  await typeInto(s, '邮箱地址', email);
  const before = await latestMail(email);
  await clickText(s, 'button', '发送验证码');
  const code = await newCode(email, before);
  await typeInto(s, '6 位验证码', code);
  await clickText(s, 'button', '登录 / 注册');
  await waitFor(async () => !(await dialogOpen(s)) && !(await guestBanner(s)), { message: 'signed in', timeout: 15000 });
  return pageUser(s);
}

/** The page's access token (JSON text in local storage). */
export async function pageAccessToken(s) {
  return JSON.parse(await s.execute("return localStorage.getItem('web:quillet_access_token');"));
}

/** Signs out from the settings page and waits for the guest that follows. */
export async function signOut(s) {
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[aria-modal]');")), { message: 'no dialog open' });
  await s.execute("window.location.hash = '#/settings';");
  // The page may still be drawing: the click is tried until it takes.
  await waitFor(() => clickText(s, 'button', '退出登录').then(() => true, () => false), { message: 'the sign-out button' });
  await waitFor(() => guestBanner(s), { message: 'guest after sign-out', timeout: 20000 });
}

/** The saved state of the page's entry `base` kept for the account `accountId` (null when none). */
export async function accountEntry(s, base, accountId) {
  const raw = await s.execute('return localStorage.getItem(arguments[0]);', `${base}:${encodeURIComponent(accountId)}`);
  return raw === null ? null : JSON.parse(raw).state;
}

/** Sets a form field's value as typing or choosing would, so React sees the change. */
export async function setFormField(s, css, value) {
  await s.execute(
    `const el = document.querySelector(arguments[0]);
     const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
    css,
    value,
  );
}
