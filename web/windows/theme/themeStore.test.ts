import { beforeEach, describe, expect, it, vi } from 'vitest';
import { THEME_KEY, useThemeStore } from './themeStore';

function systemPrefersDark(dark: boolean) {
  window.matchMedia = vi.fn().mockImplementation((query: string) => ({ matches: dark && query.includes('dark'), media: query })) as never;
}
const isDark = () => document.documentElement.classList.contains('dark');

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
  useThemeStore.setState({ theme: 'light' });
});

describe('theme store', () => {
  it.each([
    ['nothing saved, dark system', null, true, 'dark', true],
    ['nothing saved, light system', null, false, 'light', false],
    ['"dark" saved, light system', 'dark', false, 'dark', true],
    ['"light" saved, dark system', 'light', true, 'light', false],
    ['a foreign value saved', 'blue', true, 'blue', false],
  ])('init with %s', (_case, saved, dark, theme, darkClass) => {
    if (saved) localStorage.setItem(THEME_KEY, saved);
    systemPrefersDark(dark);
    useThemeStore.getState().init();
    expect(useThemeStore.getState().theme).toBe(theme);
    expect(isDark()).toBe(darkClass);
    expect(localStorage.getItem(THEME_KEY)).toBe(saved); // init saves nothing
  });

  it('toggles, applies and saves; two toggles bring back the look', () => {
    systemPrefersDark(false);
    useThemeStore.getState().init();
    useThemeStore.getState().toggleTheme();
    expect([useThemeStore.getState().theme, isDark(), localStorage.getItem(THEME_KEY)]).toEqual(['dark', true, 'dark']);
    useThemeStore.getState().toggleTheme();
    expect([useThemeStore.getState().theme, isDark(), localStorage.getItem(THEME_KEY)]).toEqual(['light', false, 'light']);
  });

  it('a foreign saved value toggles to light', () => {
    localStorage.setItem(THEME_KEY, 'blue');
    systemPrefersDark(false);
    useThemeStore.getState().init();
    useThemeStore.getState().toggleTheme();
    expect(useThemeStore.getState().theme).toBe('light');
  });
});
