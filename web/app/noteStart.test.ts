// What a sticky note's window loads before it draws: the modules its start-up
// imports, followed through every static import (a dynamic one loads later,
// when shown, so it is not followed).
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const web = path.resolve(__dirname, '..');
const platform = path.resolve(web, '../platform/web');

function resolve(from: string, spec: string): string {
  if (spec === '@platform') return path.join(platform, 'index.ts');
  if (!spec.startsWith('.')) return spec.startsWith('@') ? spec.split('/').slice(0, 2).join('/') : spec.split('/')[0];
  const base = path.resolve(path.dirname(from), spec.replace(/\?.*$/, ''));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts')]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  throw new Error(`${spec} from ${from} not found`);
}

/** Every module `entry` loads through static imports: files under web/ relative to it, packages by name. */
function staticImports(entry: string): Set<string> {
  const seen = new Set<string>();
  const stack = [path.join(web, entry)];
  while (stack.length) {
    const file = stack.pop()!;
    const name = path.isAbsolute(file) ? path.relative(web, file) : file;
    if (seen.has(name)) continue;
    seen.add(name);
    if (!path.isAbsolute(file) || !/\.tsx?$/.test(file)) continue;
    const source = fs.readFileSync(file, 'utf8');
    const statements = source.matchAll(/^\s*(?:import|export)\s+(?!type\b)(?:[^'";]*?\sfrom\s+)?['"]([^'"]+)['"]/gm);
    for (const [, spec] of statements) stack.push(resolve(file, spec));
  }
  return seen;
}

describe('a sticky note loads only what a note needs', () => {
  const note = staticImports('app/noteStart.tsx');

  it('its start-up reaches the note, the stores and the shared window start', () => {
    for (const module of ['windows/sticky/StickyNotePage.tsx', 'app/windowStart.ts', 'tasks/store/taskStore.ts', 'react-dom']) {
      expect(note).toContain(module);
    }
  });

  it.each([
    ['the application shell', /^app\/(App|Layout|Sidebar|TitleBar|features|useAppWiring|pages|bootstrap|deepLink|appStart)\.tsx?$/],
    ['the board, calendar, editor, quick capture and trash', /^tasks\/(board|calendar|editor|capture|trash)\//],
    ['the other windows and pages', /^(windows\/(pomodoro|settings|notifications)|console)\//],
    ['the assistant (its storage key excepted)', /^assistant\/(?!store\/keys\.ts$)/],
    ['the router and the date and lunar libraries', /^(react-router|react-router-dom|date-fns|lunar-javascript)$/],
  ])('never %s', (_what, heavy) => {
    expect([...note].filter((m) => heavy.test(m))).toEqual([]);
  });

  it('the page entry loads no window kind of its own accord', () => {
    const entry = staticImports('app/main.tsx');
    expect([...entry].filter((m) => /^app\/(noteStart|appStart|App|NoteApp)\.tsx$/.test(m))).toEqual([]);
  });
});
