// A damaged local-storage file is noticed at start: it is kept aside byte
// for byte, the program starts, and the person is told in the main window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, startService, tempHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { pageToken, signInPage, waitForLocalStorageOnDisk } from './lib/board.mjs';

const home = tempHome();
let service;
let app;

const storageDir = () => path.join(app.dataDir, 'webkit', 'localstorage');
const asideFolders = () => fs.readdirSync(app.dataDir).filter((f) => f.startsWith('localstorage-damaged-')).sort();
const filesOf = (dir) => Object.fromEntries(fs.readdirSync(dir).map((f) => [f, fs.readFileSync(path.join(dir, f))]));
const board = (s) => waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'the task board', timeout: 30000 });
const notice = (s) => s.execute("return document.querySelector('[data-testid=storage-damaged]')?.innerText ?? null;");

/** Every file of the folder, once no process holds one open (the web engine's own outlive the program briefly). */
async function closedFiles(dir) {
  const names = new Set(fs.readdirSync(dir).map((f) => path.join(dir, f)));
  const held = () => {
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      let fds = [];
      try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { continue; }
      for (const fd of fds) {
        try { if (names.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))) return true; } catch { /* closed meanwhile */ }
      }
    }
    return false;
  };
  await waitFor(() => !held(), { message: 'the local storage closed', timeout: 30000, interval: 200 });
  return fs.readdirSync(dir).map((f) => path.join(dir, f));
}

/** Kills the program by its pid and damages its local-storage database with `damage`; the bytes left. */
async function killAndDamage(marker, damage) {
  await app.session.execute("localStorage.setItem('e2e-marker', arguments[0]);", marker);
  await waitForLocalStorageOnDisk(app, marker);
  process.kill(app.pid(), 'SIGKILL');
  await app.stop().catch(() => undefined);
  const files = await closedFiles(storageDir());
  const db = files.find((f) => f.endsWith('.localstorage'));
  assert.ok(db, `a local-storage database among ${files.join(', ')}`);
  damage(db);
  // A log left beside it would still hold the data: it is damaged too.
  if (fs.existsSync(`${db}-wal`)) fs.writeFileSync(`${db}-wal`, crypto.randomBytes(fs.statSync(`${db}-wal`).size));
  return filesOf(storageDir());
}

before(async () => {
  service = await startService();
  app = await launchApp({ home });
  await board(app.session);
  // The guest's session is in place: a sign-in now is not undone by it.
  await pageToken(app.session);
});
after(async () => {
  await app?.stop().catch(() => undefined);
  await service?.stop();
});

test('a first start says nothing and keeps nothing aside', async () => {
  await signInPage(app.session, 'damaged-storage@example.com');
  assert.equal(await notice(app.session), null);
  assert.deepEqual(asideFolders(), []);
});

test('a database overwritten with garbage, then one truncated: each is kept aside and the person is told once', async () => {
  const damages = [
    ['overwritten', (db) => fs.writeFileSync(db, crypto.randomBytes(Math.max(fs.statSync(db).size, 4096)))],
    ['truncated', (db) => fs.truncateSync(db, Math.floor(fs.statSync(db).size / 2))],
  ];
  for (const [name, damage] of damages) {
    const before = asideFolders();
    const damaged = await killAndDamage(`before-${name}`, damage);

    app = await launchApp({ home });
    const s = app.session;
    const text = await waitFor(() => notice(s), { message: `the notice of the ${name} database`, timeout: 30000 });
    assert.match(text, /本地数据已损坏/);
    const added = asideFolders().filter((f) => !before.includes(f));
    assert.equal(added.length, 1, name);
    const aside = path.join(app.dataDir, added[0]);
    assert.ok(text.includes(aside), `${name}: the notice names ${aside}: ${text}`);
    assert.deepEqual(filesOf(aside), damaged, `${name}: kept byte for byte`);
    for (const earlier of before) assert.ok(fs.existsSync(path.join(app.dataDir, earlier)), `${name}: ${earlier} stays`);

    // The program runs on fresh storage that takes data again.
    await board(s);
    assert.equal(await s.execute("return localStorage.getItem('e2e-marker');"), null);
    await s.execute("localStorage.setItem('e2e-after', arguments[0]);", `after-${name}`);
    await waitForLocalStorageOnDisk(app, `after-${name}`);

    // It stays through a reload until the person dismisses it.
    await s.execute('window.e2eBeforeReload = true; location.reload();');
    await waitFor(async () => !(await s.execute('return window.e2eBeforeReload === true;')) && (await notice(s)) === text,
      { message: 'the notice after a reload', timeout: 30000 });
    await s.execute("Array.from(document.querySelectorAll('[data-testid=storage-damaged] button')).find((b) => b.textContent === '知道了').click();");
    await waitFor(async () => (await notice(s)) === null, { message: 'the notice dismissed' });
    assert.equal(await s.execute("return localStorage.getItem('quillet-storage-start-notice');"), null);
    if (name === 'overwritten') {
      await pageToken(s);
      await signInPage(s, 'damaged-storage@example.com');
    }
  }
});

test('an intact database after a kill is left where it is, without a word', async () => {
  const before = asideFolders();
  await app.session.execute("localStorage.setItem('e2e-marker', 'intact');");
  await waitForLocalStorageOnDisk(app, 'intact');
  process.kill(app.pid(), 'SIGKILL');
  await app.stop().catch(() => undefined);
  await closedFiles(storageDir());

  app = await launchApp({ home });
  await board(app.session);
  assert.equal(await app.session.execute("return localStorage.getItem('e2e-marker');"), 'intact');
  assert.equal(await notice(app.session), null);
  assert.deepEqual(asideFolders(), before);
});
