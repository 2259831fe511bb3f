import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, localDay, pageToken } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { serviceTaskBodies } from './fixtures.mjs';
import { seedTasks } from './lib.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const service = await startService();
const app = await launchApp();
const s = app.session;
try {
  await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
  const token = await pageToken(s);
  const bodies = serviceTaskBodies(localDay(0), 500);
  const ids = await seedTasks(SERVICE_ORIGIN, token, 500, (i) => bodies[i]);
  await announceStoreChange(s);
  await sleep(6000);
  const main = await s.windowHandle();
  const { readFileSync } = await import('node:fs');
  const cpu = (pid, tid) => { const f = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' '); return (Number(f[11]) + Number(f[12])) * 10; };
  const { execSync, spawn } = await import('node:child_process');
  const desc = (pid) => { const kids = execSync(`pgrep -P ${pid} || true`).toString().split('\n').filter(Boolean); return kids.flatMap((k) => [k, ...desc(k)]); };
  const wp = desc(app.pid()).find((p) => { try { return execSync(`cat /proc/${p}/comm`).toString().startsWith('WebKitWebProces'); } catch { return false; } });
  console.log('web process', wp, 'app', app.pid());
  if (process.env.ROUTE) { await s.execute(`location.hash = '${process.env.ROUTE}'; return 1;`); await sleep(1500); }
  console.log('cards in DOM', await s.execute("return document.querySelectorAll('[data-testid=task-card]').length + ' / all elements ' + document.querySelectorAll('*').length"));
  if (process.env.CSS) { await s.execute(`const st = document.createElement('style'); st.textContent = ${JSON.stringify(process.env.CSS || '')}; document.head.append(st); return 1;`); await sleep(1000); }
  if (process.env.MOUSE) { console.log('mouse before', execSync('xdotool getmouselocation').toString().trim()); execSync('xdotool mousemove ' + process.env.MOUSE); await sleep(500); }
  if (process.env.HIDE) { await s.execute(`window.electronAPI.hideWindow(); return 1;`); await sleep(1000); }
  const perf = process.env.PERF && spawn('perf', ['record', '-F', '2000', '-g', '-p', wp, '-o', '/work/probe/perf.data', '--', 'sleep', process.env.PERFSEC || '9'], { stdio: 'ignore' });
  await sleep(500);
  const pinnable = ids.filter((_, i) => !bodies[i].recurrenceRule && bodies[i].taskState !== 'done');
  for (let k = 0; k < 4; k++) {
    const id = pinnable[k * 7];
    await s.switchToLabel('sticky-spare', 30000);
    if (process.env.PRESHOW) {
      await s.execute(`window.__QUILLET_IPC__.invoke('plugin:window|show', { label: window.__QUILLET_IPC__.label }); return 1;`);
      await sleep(700);
      await s.execute(`window.__QUILLET_IPC__.invoke('plugin:window|hide', { label: window.__QUILLET_IPC__.label }); return 1;`);
      await sleep(700);
    }
    await s.execute(`const W = (o, k, tag) => { const f = o[k]; o[k] = function (...a) { const t0 = performance.now(); try { return f.apply(this, a); } finally { const d = performance.now() - t0; if (d > 2) (window.__slow ||= []).push([tag + ':' + k + (typeof a[0] === 'string' && a[0].length < 80 ? '(' + a[0] + ')' : '(' + (typeof a[0] === 'string' ? a[0].length : typeof a[0]) + ')'), Math.round(performance.timeOrigin + t0), Math.round(d), (new Error().stack || '').split('\\n').slice(1, 4).map(x => x.split('@')[0]).join('<')]); } }; };
      W(JSON, 'parse', 'note'); W(JSON, 'stringify', 'note'); W(Storage.prototype, 'setItem', 'note'); W(Storage.prototype, 'getItem', 'note'); window.__probe = []; const P = window.__probe; const t = (n) => P.push([n, Math.round(performance.timeOrigin + performance.now())]);
      document.addEventListener('visibilitychange', () => t('vis-' + document.visibilityState));
      window.addEventListener('resize', () => t('resize-' + innerWidth + 'x' + innerHeight));
      window.addEventListener('focus', () => t('focus'));
      const loop = () => { t('raf'); if (P.length < 40) requestAnimationFrame(loop); }; requestAnimationFrame(loop);
      if (${!!process.env.WARM}) { const t0 = performance.now(); document.body.offsetHeight; P.push(['warm-layout-ms', Math.round(performance.now() - t0)]); }
      if (${JSON.stringify(process.env.NOTECSS || '')}) { const st = document.createElement('style'); st.textContent = ${JSON.stringify(process.env.NOTECSS || '')}; document.head.append(st); }
      t('installed-' + innerWidth + 'x' + innerHeight + '-' + document.visibilityState); return 1;`);
    await s.switchTo(main);
    await s.execute(`const W = (o, k, tag) => { const f = o[k]; o[k] = function (...a) { const t0 = performance.now(); try { return f.apply(this, a); } finally { const d = performance.now() - t0; if (d > 2) (window.__slow ||= []).push([tag + ':' + k + (typeof a[0] === 'string' && a[0].length < 80 ? '(' + a[0] + ')' : '(' + (typeof a[0] === 'string' ? a[0].length : typeof a[0]) + ')'), Math.round(performance.timeOrigin + t0), Math.round(d), (new Error().stack || '').split('\\n').slice(1, 4).map(x => x.split('@')[0]).join('<')]); } }; };
      W(JSON, 'parse', 'main'); W(JSON, 'stringify', 'main'); W(Storage.prototype, 'setItem', 'main'); W(Storage.prototype, 'getItem', 'main'); window.__slow = []; window.__ev = []; const E = (n) => window.__ev.push([n, Math.round(performance.timeOrigin + performance.now())]);
      window.onblur = () => E('blur'); window.addEventListener('storage', (e) => E('storage:' + e.key)); ['mouseout','mouseover','mouseleave','pointerleave','resize','scroll'].forEach((n) => document.addEventListener(n, () => E(n), true)); window.onfocus = () => E('focus'); window.addEventListener('sticky-notes-changed', () => E('snc'));
      window.__mo?.disconnect(); window.__mo = new MutationObserver((l) => E('mut' + l.length + ':' + l.map((m) => m.type + '/' + (m.attributeName || '') + '/' + (m.target.nodeName || '')).slice(0, 4).join(','))); window.__mo.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__NOLOOP = ${!!process.env.NOLOOP}; window.__gaps = []; let last = performance.now(); const end = last + 1500; const ch = new MessageChannel();
      ch.port1.onmessage = () => { const n = performance.now(); if (n - last > 8) window.__gaps.push([Math.round(performance.timeOrigin + last), Math.round(n - last)]); last = n; if (n < end) ch.port2.postMessage(0); };
      if (!window.__NOLOOP) ch.port2.postMessage(0); return 1;`);
    await s.execute('window.__r = {}; return 1;');
    const c0 = cpu(wp, wp), u0 = cpu(app.pid(), app.pid());
    if (process.env.PERFPIN) { spawn('perf', ['record', '-F', '4000', '-g', '-t', wp, '-o', `/work/probe/pin${k}.data`, '--', 'sleep', '0.55'], { stdio: 'ignore' }); await sleep(200); }
    const sentAt = await s.run(`const t = performance.timeOrigin + performance.now(); ${process.env.NOPIN ? '' : process.env.RAW ? "window.__QUILLET_IPC__.invoke('create_sticky_window', { taskId: args[0] });" : 'window.electronAPI.createStickyWindow(args[0]);'} return t;`, id);
    await sleep(400);
    const c1 = cpu(wp, wp), u1 = cpu(app.pid(), app.pid());
    console.log(' cpu 400ms after pin: web main', c1 - c0, 'ms, ui main', u1 - u0, 'ms');
    await sleep(1100);
    await s.switchTo(main);
    const gaps = JSON.parse(await s.execute('return JSON.stringify(window.__gaps)'));
    const slowM = JSON.parse(await s.execute('return JSON.stringify(window.__slow || [])'));
    console.log(' main slow', slowM.map(([n, t, d, st]) => n + '@' + (t - Math.round(sentAt)) + '+' + d + ' ' + st).join('\n   '));
    const ev = JSON.parse(await s.execute('return JSON.stringify(window.__ev || [])'));
    console.log(' main ev', ev.map(([n, t]) => n + '@' + (t - Math.round(sentAt))).join(' '));
    console.log(' main renders', await s.execute('return JSON.stringify(window.__r)'));
    console.log(' main gaps', gaps.map(([t, d]) => (t - Math.round(sentAt)) + '+' + d).join(' '));
    await s.switchToLabel(`sticky-${id}`, 30000);
    const out = await s.execute(`const o = performance.timeOrigin; return JSON.stringify({origin: o, nav: performance.getEntriesByType('navigation').map(e => e.toJSON()), res: performance.getEntriesByType('resource').map(e => [e.name.split('/').pop(), Math.round(e.startTime), Math.round(e.responseEnd)]), marks: performance.getEntriesByType('mark').map(e => [e.name, Math.round(e.startTime)]), paint: performance.getEntriesByType('paint').map(e => [e.name, Math.round(e.startTime)])});`);
    const j = JSON.parse(out);
    console.log('NOTE', k, 'origin-sent', Math.round(j.origin - sentAt));
    const n = j.nav[0] || {};
    console.log(' nav', ['fetchStart','responseEnd','domInteractive','domContentLoadedEventEnd','loadEventEnd'].map(x => x + '=' + Math.round(n[x])).join(' '));
    const slowN = JSON.parse(await s.execute('return JSON.stringify(window.__slow || [])'));
    console.log(' note slow', slowN.map(([n, t, d, st]) => n + '@' + (t - Math.round(sentAt)) + '+' + d + ' ' + st).join('\n   '));
    const pr = JSON.parse(await s.execute('return JSON.stringify(window.__probe || [])'));
    console.log(' probe', pr.map(([n, t]) => n + '@' + (t - Math.round(sentAt))).join(' '));
    console.log(' res', JSON.stringify(j.res));
    console.log(' marks', JSON.stringify(j.marks), JSON.stringify(j.paint));
  }
  if (process.env.SPARESHOW) {
    for (let r = 0; r < 1; r++) {
      await s.switchToLabel('sticky-spare', 30000);
      await sleep(1500);
      await s.execute(`${process.env.SPARESHOW}; return 1;`);
      await sleep(300);
      const c0 = cpu(wp, wp);
      await s.execute(`window.__QUILLET_IPC__.invoke('plugin:window|show', { label: window.__QUILLET_IPC__.label }); return 1;`);
      await sleep(400);
      console.log('spare show cpu', cpu(wp, wp) - c0, 'ms');
      await s.execute(`window.__QUILLET_IPC__.invoke('plugin:window|close', { label: window.__QUILLET_IPC__.label }); return 1;`);
      await sleep(3000);
    }
  }
  for (let r = 0; r < 4; r++) {
    await s.execute(`window.__QUILLET_IPC__.invoke('plugin:window|hide', { label: window.__QUILLET_IPC__.label }); return 1;`);
    await sleep(1200);
    const c0 = cpu(wp, wp), u0 = cpu(app.pid(), app.pid());
    setTimeout(() => { const c1 = cpu(wp, wp), u1 = cpu(app.pid(), app.pid()); console.log(' re-show cpu 400ms: web main', c1 - c0, 'ms, ui main', u1 - u0); }, 400);
    const d = await s.executeAsync(`const done = arguments[arguments.length - 1]; const t0 = performance.now();
      document.addEventListener('visibilitychange', function v() { if (document.visibilityState !== 'visible') return; document.removeEventListener('visibilitychange', v); const tv = performance.now(); requestAnimationFrame(() => done([Math.round(tv - t0), Math.round(performance.now() - t0)])); });
      window.__QUILLET_IPC__.invoke('plugin:window|show', { label: window.__QUILLET_IPC__.label });`);
    console.log('re-show: visible after', d[0], 'frame after', d[1]); await sleep(500);
  }
} finally {
  await app.close?.(); await service.stop?.();
}
process.exit(0);
