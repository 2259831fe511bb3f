// The WeChat return page (public/desktop-callback.html), run in its own document.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error jsdom ships no types here; the test environment provides it.
import { JSDOM, VirtualConsole } from 'jsdom';

const html = fs.readFileSync(path.resolve(__dirname, '../../public/desktop-callback.html'), 'utf8');

function openPage(query: string) {
  // A quiet console: jsdom does not navigate to the deep link and would say so.
  const dom = new JSDOM(html, { virtualConsole: new VirtualConsole(), url: `https://svc.test/desktop-callback.html${query}`, runScripts: 'dangerously', pretendToBeVisual: true });
  const doc = dom.window.document as Document;
  const visible = (id: string) => !doc.getElementById(id)!.classList.contains('hidden');
  return { dom, doc, visible, link: () => doc.getElementById('open-app')!.getAttribute('href') };
}

describe('desktop-callback.html', () => {
  it('without a code shows only the error view', () => {
    const page = openPage('?state=abc');
    expect(page.doc.title).toBe('Quillet Desktop 登录');
    expect(page.visible('error')).toBe(true);
    expect(page.visible('waiting')).toBe(false);
    expect(page.visible('manual')).toBe(false);
    expect(page.doc.getElementById('back-to-app')!.getAttribute('href')).toBe('com.quillet.app://auth?code=&state=abc');
  });

  it('with a code and no state, the deep link ends in "&state="', () => {
    expect(openPage('?code=0123456789abcdef').link()).toBe('com.quillet.app://auth?code=0123456789abcdef&state=');
  });

  it('puts a hostile code in as text and percent-encodes it in the link', async () => {
    const code = '<img src=x onerror="window.__pwned=1">&state=forged';
    const page = openPage(`?code=${encodeURIComponent(code)}&state=s%201`);
    const box = page.doc.getElementById('code')!;
    expect(box.textContent).toBe(code);
    expect(box.querySelector('img')).toBeNull();
    expect(page.link()).toBe(`com.quillet.app://auth?code=${encodeURIComponent(code)}&state=s%201`);
    expect(new URL(page.link()!).searchParams.get('state')).toBe('s 1');
    // After 800 ms the manual view replaces the waiting view.
    expect(page.visible('waiting')).toBe(true);
    await new Promise((r) => setTimeout(r, 900));
    expect(page.visible('manual')).toBe(true);
    expect(page.visible('waiting')).toBe(false);
    expect((page.dom.window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
    page.dom.window.close();
  });
});
