import { describe, expect, it } from 'vitest';
import { smallButton } from './SettingsCard';

// Two classes of one property (bg-white and bg-primary-500) leave the
// outcome to the stylesheet's order: the guest's 登录 was white on white.
describe('small buttons', () => {
  const kinds = (cls: string, pattern: RegExp) => cls.split(' ').filter((c) => pattern.test(c));
  it.each([
    ['plain', 'md'],
    ['plain', 'tall'],
    ['plain', 'xs'],
    ['danger', 'md'],
    ['primary', 'md'],
  ] as const)('%s %s has one height, padding, background, border and text colour', (tone, size) => {
    const cls = smallButton(tone, size);
    expect(kinds(cls, /^h-/)).toHaveLength(1);
    expect(kinds(cls, /^px-/)).toHaveLength(1);
    expect(kinds(cls, /^bg-/)).toHaveLength(1);
    expect(kinds(cls, /^border-(?!$)/)).toHaveLength(1);
    expect(kinds(cls, /^text-(?!xs$|sm$)/)).toHaveLength(1);
  });
});
