// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import { describe, expect, it } from 'vitest';
import config from '../../tailwind.config';
import { BELOW_TITLE_BAR } from '../ui/Toast';

const source = readFileSync(fileURLToPath(new URL('./stylesheet.css', import.meta.url)), 'utf8');

async function build(classes: string): Promise<string> {
  const result = await postcss([tailwindcss({ ...config, content: [{ raw: `<div class="${classes}"></div>`, extension: 'html' }] })]).process(
    source,
    { from: undefined },
  );
  return result.css.replace(/\/\*[\s\S]*?\*\//g, '');
}

function rule(css: string, selector: string): string {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  return css.slice(start, css.indexOf('}', start) + 1);
}

describe('stylesheet', () => {
  it('takes its classes from every folder of the page', () => {
    const web = fileURLToPath(new URL('../../', import.meta.url));
    const skipped = new Set(['node_modules', 'dist', 'public']);
    const pageFolders = readdirSync(web, { withFileTypes: true })
      .filter((d) => d.isDirectory() && !skipped.has(d.name) && !d.name.startsWith('.'))
      .map((d) => d.name);
    expect(pageFolders).toContain('app');
    for (const folder of pageFolders) expect(config.content).toContain(`./${folder}/**/*.{ts,tsx}`);
  });

  it('draws a bare border 1 px solid #e5e7eb and rounds 2xl by 24 px', async () => {
    const css = await build('border rounded-2xl rounded-xl');
    expect(css).toMatch(/border-width: 0;\s*border-style: solid;\s*border-color: #e5e7eb/);
    expect(rule(css, '.border')).toContain('border-width: 1px');
    expect(rule(css, '.rounded-2xl')).toContain('border-radius: 24px');
    expect(rule(css, '.rounded-xl')).toContain('border-radius: 0.75rem');
  });

  it('gives primary and blue the same colours', async () => {
    const css = await build('bg-primary-500 bg-blue-500 text-primary-900 text-blue-900');
    expect(rule(css, '.bg-primary-500')).toContain('rgb(59 130 246');
    expect(rule(css, '.bg-blue-500')).toContain('rgb(59 130 246');
    expect(rule(css, '.text-blue-900')).toContain('rgb(30 58 138');
  });

  it('puts floating layers below the 40 px title bar', async () => {
    const css = await build(BELOW_TITLE_BAR);
    const top = /top: ([\d.]+)rem/.exec(rule(css, `.${BELOW_TITLE_BAR}`));
    expect(Number(top?.[1]) * 16).toBeGreaterThanOrEqual(40);
  });

  it('applies dark: only inside .dark, and the dark base colours on the body', async () => {
    const css = await build('dark:bg-slate-900');
    expect(css).toContain('.dark\\:bg-slate-900:is(.dark *)');
    expect(rule(css, '.dark body')).toMatch(/background-color: #0f172a;\s*color: #f1f5f9/);
  });

  it('orders variants: plain, placeholder, hover, focus, active, disabled, group-hover, dark, sm, lg', async () => {
    const order = [
      '.bg-red-50 {',
      '.placeholder\\:text-red-100::placeholder',
      '.hover\\:bg-red-200:hover',
      '.focus\\:bg-red-300:focus',
      '.active\\:bg-red-400:active',
      '.disabled\\:bg-red-500:disabled',
      '.group:hover .group-hover\\:bg-red-600',
      '.dark\\:bg-red-700:is(.dark *)',
      '@media (min-width: 640px)',
      '@media (min-width: 1024px)',
    ];
    const css = await build(
      'lg:bg-red-900 sm:bg-red-800 dark:bg-red-700 group-hover:bg-red-600 disabled:bg-red-500 active:bg-red-400 focus:bg-red-300 hover:bg-red-200 placeholder:text-red-100 bg-red-50',
    );
    const positions = order.map((s) => css.indexOf(s));
    expect(positions.every((p) => p >= 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
  });

  it('orders transitions all, colors, opacity, shadow, transform', async () => {
    const css = await build('transition-transform transition-shadow transition-opacity transition-colors transition-all');
    const positions = ['all', 'colors', 'opacity', 'shadow', 'transform'].map((n) => css.indexOf(`.transition-${n} {`));
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
  });

  it('sets the utilities\' variable defaults on the elements that use them, never on every element', async () => {
    const css = await build('ring-2 focus:ring-2 shadow-lg hover:shadow-md -translate-x-1/2 border');
    const universal = css.match(/(^|\n)\*,\s*::before,\s*::after\s*\{[^}]*\}/g) ?? [];
    expect(universal.length).toBeGreaterThan(0);
    for (const r of universal) expect(r).not.toContain('--tw-');
    expect(css).not.toMatch(/::backdrop\s*\{[^}]*--tw-/);
    for (const [selector, defaults] of [
      ['.ring-2, .focus\\:ring-2', ['--tw-ring-offset-width: 0px', '--tw-ring-color: rgb(59 130 246 / 0.5)', '--tw-shadow: 0 0 #0000']],
      ['.shadow-lg, .hover\\:shadow-md', ['--tw-ring-offset-shadow: 0 0 #0000', '--tw-ring-shadow: 0 0 #0000', '--tw-shadow-colored: 0 0 #0000']],
      ['.-translate-x-1\\/2', ['--tw-translate-y: 0', '--tw-rotate: 0', '--tw-scale-x: 1']],
    ] as const)
      for (const d of defaults) expect(rule(css, selector)).toContain(d);
  });

  it('has the three animations and the own utilities', async () => {
    const css = await build('animate-spin animate-pulse animate-bounce no-scrollbar');
    expect(css).toContain('animation: spin 1s linear infinite');
    expect(css).toContain('animation: pulse 2s cubic-bezier(0.4, 0, 0.6, 1) infinite');
    expect(css).toMatch(/@keyframes bounce[^}]*translateY\(-25%\);\s*animation-timing-function: cubic-bezier\(0.8,0,1,1\)/);
    expect(css).toMatch(/\.animate-spin \{\s*will-change: transform/);
    expect(css).toContain('.no-scrollbar::-webkit-scrollbar');
    expect(rule(css, '.no-scrollbar')).toContain('scrollbar-width: none');
  });
});
