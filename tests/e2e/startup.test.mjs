// The program starts: main window, embedded page, debug log, one web process.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, x11Windows, xprop } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

test('main window, page, log and shared web process', async (t) => {
  const app = await launchApp();
  after(() => app.stop());
  const s = app.session;

  await t.test('the page comes from the embedded store', async () => {
    await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'document title' });
    assert.match(await s.url(), /^quillet:\/\/localhost\/index\.html/);
    const root = await s.execute('return document.getElementById("root") !== null && document.documentElement.lang;');
    assert.equal(root, 'zh-CN');
  });

  await t.test('opens at 1024 x 700 centred on a 1920 x 1080 screen', async () => {
    const rect = await waitFor(async () => {
      const r = await s.windowRect();
      return r.width === 1024 && r.height === 700 ? r : null;
    }, { message: 'main window size' });
    assert.equal(rect.x, (1920 - 1024) / 2);
    assert.equal(rect.y, (1080 - 700) / 2);
  });

  await t.test('cannot be made smaller than 800 x 600', async () => {
    await s.setWindowRect({ width: 500, height: 400 });
    const rect = await s.windowRect();
    assert.ok(rect.width >= 800 && rect.height >= 600, JSON.stringify(rect));
  });

  await t.test('has no decorations', async () => {
    // GTK marks undecorated windows with Motif hints whose decorations field is 0.
    const hints = x11Windows('^岚笺 Quillet$').map((id) => xprop(id, '_MOTIF_WM_HINTS')).filter((h) => h.includes('='));
    assert.equal(hints.length, 1, 'one main toplevel with Motif hints');
    assert.match(hints[0], /=\s*0x2, 0x0, 0x0/);
  });

  await t.test('the debug log starts with setup START and setup END at INFO', async () => {
    const lines = await waitFor(() => (app.logLines().length >= 2 ? app.logLines() : null), { message: 'log lines' });
    assert.match(lines[0], /^\[\d+\] \[INFO\] setup START$/);
    assert.match(lines[1], /^\[\d+\] \[INFO\] setup END$/);
  });

  await t.test('a second web view shares the first one\'s web process', async () => {
    await s.invoke('create_sticky_window', { taskId: 'shared-process' });
    await s.switchToLabel('sticky-shared-process');
    await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'note page' });
    assert.equal(app.webProcesses().length, 1);
    await s.switchToLabel('main');
  });
});

test('a start with --hidden shows the main window like any other start', async () => {
  const app = await launchApp({ args: ['--hidden'] });
  try {
    await waitFor(async () => (await app.session.title()) === '岚笺 Quillet', { message: 'document title' });
    await waitFor(() => x11Windows('^岚笺 Quillet$', { visibleOnly: true }).length > 0, { message: 'visible main window' });
  } finally {
    await app.stop();
  }
});
