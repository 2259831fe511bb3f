// The task board of the real program, seen from a WebDriver session: cards per
// column, quick capture, drag and drop, and calls to the stand-in service as
// the page's own user.
import fs from 'node:fs';
import path from 'node:path';
import { SERVICE_ORIGIN } from './app.mjs';
import { waitFor } from './webdriver.mjs';

/** Local midnight `days` from today, at hh:mm. */
export function localDay(days, hours = 0, minutes = 0) {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() + days);
  d.setHours(hours, minutes, 0, 0);
  return d;
}

/** The page's access token (stored as JSON text). */
export async function pageToken(s) {
  const raw = await waitFor(() => s.execute("return localStorage.getItem('web:quillet_access_token');"), { message: 'access token' });
  return JSON.parse(raw);
}

/** Calls the stand-in service (at `origin`) as the page's user; returns the envelope's data. */
export async function serviceCall(token, method, apiPath, body, origin = SERVICE_ORIGIN) {
  const res = await fetch(`${origin}/api/v1${apiPath}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const envelope = await res.json();
  if (envelope.code !== 200) throw new Error(`${method} ${apiPath}: ${envelope.code} ${envelope.message}`);
  return envelope.data;
}

/** Tells every window to reload its tasks, as a window does after changing data. */
export function announceStoreChange(s) {
  return s.invoke('plugin:event|emit', { event: 'quillet:store-changed', payload: {} });
}

/** Every card of the four columns: {id, title, time, column, done}. */
export function boardCards(s) {
  return s.execute(`
    return Array.from(document.querySelectorAll('[data-column-id] [data-testid=task-card]')).map((card) => ({
      id: card.dataset.taskId,
      title: card.querySelector('[data-testid=task-title]')?.textContent ?? '',
      time: card.querySelector('[data-testid=task-time]')?.textContent ?? '',
      column: card.closest('[data-column-id]').dataset.columnId,
      done: !!card.closest('[data-testid=done-section]'),
    }));`);
}

/** Waits until the card of `id` satisfies `check` (given all its cards on the board). */
export function waitForCard(s, id, check, message) {
  return waitFor(async () => {
    const cards = (await boardCards(s)).filter((c) => c.id === id);
    return check(cards) ? cards : null;
  }, { message, timeout: 15000 });
}

/** Moves the pointer onto a card as far as the page can tell, which shows its hover buttons. */
export function hoverCard(s, id) {
  return s.execute(
    "document.querySelector('[data-testid=task-card][data-task-id=\"' + arguments[0] + '\"]').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));",
    id,
  );
}

/** The element (a WebDriver reference) matching `css` whose text contains `text`. */
export async function findByText(s, css, text) {
  return waitFor(async () => {
    const ref = await s.execute(
      'return Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.includes(arguments[1])) || null;',
      css,
      text,
    );
    return ref ? Object.values(ref)[0] : null;
  }, { message: `${css} with "${text}"` });
}

/**
 * Creates a task through quick capture: opens it with the round button or the
 * "/" key, types the line, presses Enter and waits for the success feedback.
 */
export async function quickCapture(s, line, { via = 'button' } = {}) {
  if (via === 'key') {
    await s.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '/' }, { type: 'keyUp', value: '/' }] }],
    });
    await s.cmd('DELETE', '/actions');
  } else {
    await s.click(await s.find('[data-testid=quick-capture-button]'));
  }
  const input = await waitFor(() => s.find('[data-testid=quick-capture-input]'), { message: 'quick capture input' });
  await waitFor(() => s.execute("return document.activeElement?.dataset.testid === 'quick-capture-input';"), { message: 'focused input' });
  await s.type(input, line);
  await s.type(input, '\uE007');
  const feedback = await waitFor(
    () => s.execute("return document.querySelector('[data-testid=quick-capture-feedback]')?.textContent || null;"),
    { message: 'quick capture feedback' },
  );
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[data-testid=quick-capture]');")), { message: 'quick capture closed' });
  return feedback;
}

/**
 * Drags the card of `taskId` from column `from` onto column `to` with HTML drag
 * and drop events sharing one DataTransfer, as the browser does.
 */
export async function dragCard(s, taskId, from, to) {
  await s.run(`
    const [taskId, from, to] = args;
    const card = document.querySelector('[data-testid=column-' + from + '] [data-testid=task-card][data-task-id="' + taskId + '"]');
    const target = document.querySelector('[data-testid=column-' + to + ']');
    if (!card || !target) throw new Error('no card ' + taskId + ' in ' + from + ' or no column ' + to);
    const dataTransfer = new DataTransfer();
    const fire = (el, type) => {
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, clientX: r.left + 20, clientY: r.top + 20 }));
    };
    fire(card, 'dragstart');
    await new Promise((r) => requestAnimationFrame(r));
    fire(target, 'dragenter');
    fire(target, 'dragover');
    await new Promise((r) => requestAnimationFrame(r));
    fire(target, 'drop');
    fire(card, 'dragend');`, taskId, from, to);
}

/**
 * Waits until `text` has reached the page's local storage on disk, so that a
 * restarted program reads it (values are stored as UTF-16).
 */
export async function waitForLocalStorageOnDisk(app, text) {
  const dir = path.join(app.dataDir, 'webkit', 'localstorage');
  const needle = Buffer.from(text, 'utf16le');
  await waitFor(() => {
    if (!fs.existsSync(dir)) return false;
    return fs.readdirSync(dir).some((f) => fs.readFileSync(path.join(dir, f)).includes(needle));
  }, { message: 'local storage written to disk', timeout: 15000 });
}

/** Marks the assistant's first-use guide as seen and closes it if the board shows it. */
export function dismissAiGuide(s) {
  return s.execute(`localStorage.setItem('quillet:ai-guide-seen', 'true');
    Array.from(document.querySelectorAll('[data-testid=ai-guide] button')).find((b) => b.textContent === '稍后再说')?.click();`);
}

/** A public or test-control call to the stand-in service (GET without a body); returns the envelope's data. */
export async function serviceControl(apiPath, body) {
  const res = await fetch(`${SERVICE_ORIGIN}${apiPath}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const envelope = await res.json();
  if (envelope.code !== 200) throw new Error(`${apiPath}: ${envelope.code} ${envelope.message}`);
  return envelope.data;
}

/**
 * Signs in by e-mail code at the service (needs its test control), hands the
 * tokens to the page and reloads it; resolves with the access token once the
 * page runs as that user.
 */
export async function signInPage(s, email) {
  const deviceId = await s.execute("return localStorage.getItem('quillet_device_id');");
  await serviceControl('/api/v1/auth/email/send-code', { email });
  const { code } = await serviceControl(`/test/outbox/latest?email=${encodeURIComponent(email)}`);
  const login = await serviceControl('/api/v1/auth/email/login', { email, code, deviceId });
  await s.execute(
    `localStorage.setItem('web:quillet_access_token', JSON.stringify(arguments[0]));
     localStorage.setItem('web:quillet_refresh_token', JSON.stringify(arguments[1]));
     location.reload();`,
    login.accessToken,
    login.refreshToken,
  );
  await waitFor(async () => {
    const ready = await s.execute(
      "return !!document.querySelector('[data-testid=task-board]') && !document.body.innerText.includes('当前为游客模式');",
    );
    return ready && (await pageToken(s)) === login.accessToken;
  }, { message: 'the board of the signed-in user', timeout: 20000 });
  return login.accessToken;
}

/**
 * The key of the page's entry `base` kept for the account signed in to the
 * current window ("<base>:<account id>"); null while nobody is signed in.
 */
export async function accountKeyOf(s, base) {
  const id = JSON.parse((await s.execute("return localStorage.getItem('quillet-auth-web');")) ?? 'null')?.state?.user?.id;
  return id ? `${base}:${encodeURIComponent(id)}` : null;
}
