// Light or dark look of this window; the choice is saved as plain text.
import { create } from 'zustand';

export const THEME_KEY = 'quillet-theme';

export type Theme = 'light' | 'dark';

export interface ThemeState {
  theme: Theme;
  init(): void;
  toggleTheme(): void;
}

export function applyTheme(theme: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.classList.toggle('dark', theme === 'dark');
}

function readSaved(): string | null {
  try {
    return localStorage.getItem(THEME_KEY);
  } catch {
    return null;
  }
}

function prefersDark(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export const useThemeStore = create<ThemeState>()((set, get) => ({
  theme: 'light',
  init() {
    const saved = readSaved();
    // A foreign saved value is kept as it is and shows the light look.
    const theme = (saved ? saved : prefersDark() ? 'dark' : 'light') as Theme;
    applyTheme(theme);
    set({ theme });
  },
  toggleTheme() {
    const theme: Theme = get().theme === 'light' ? 'dark' : 'light';
    applyTheme(theme);
    try {
      localStorage.setItem(THEME_KEY, theme);
    } catch (error) {
      console.error('[theme] Failed to save the theme:', error);
    }
    set({ theme });
  },
}));
