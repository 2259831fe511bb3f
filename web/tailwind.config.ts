/** Utility stylesheet of the page: palette, radii, screens, variant order and animations. */
import type { Config } from 'tailwindcss';
import plugin from 'tailwindcss/plugin';

const primary = {
  50: '#EFF6FF',
  100: '#DBEAFE',
  200: '#BFDBFE',
  300: '#93C5FD',
  400: '#60A5FA',
  500: '#3B82F6',
  600: '#2563EB',
  700: '#1D4ED8',
  800: '#1E40AF',
  900: '#1E3A8A',
};

export default {
  content: [
    './index.html',
    './app/**/*.{ts,tsx}',
    './foundation/**/*.{ts,tsx}',
    './tasks/**/*.{ts,tsx}',
    './windows/**/*.{ts,tsx}',
    './assistant/**/*.{ts,tsx}',
    './console/**/*.{ts,tsx}',
    '!./**/*.test.{ts,tsx}',
  ],
  darkMode: 'class',
  // The variables' defaults only on the elements whose utilities read them,
  // not on every element and pseudo-element: styling new content then costs
  // about half as much (measured in the program, the calendar's page).
  experimental: { optimizeUniversalDefaults: true },
  theme: {
    screens: { sm: '640px', lg: '1024px' },
    extend: {
      colors: { primary, blue: primary },
      borderRadius: { '2xl': '24px' },
      fontFamily: {
        // As the page's base font: only families a Linux desktop has.
        sans: [
          'Noto Sans CJK SC',
          'system-ui',
          'sans-serif',
          'Noto Color Emoji',
        ],
        mono: [
          'ui-monospace',
          'SFMono-Regular',
          'Menlo',
          'Monaco',
          'Consolas',
          'Liberation Mono',
          'Courier New',
          'monospace',
        ],
      },
    },
  },
  plugins: [
    // States in the order placeholder, hover, focus, active, disabled, group-hover.
    plugin(({ addVariant, addUtilities }) => {
      addVariant('disabled', '&:disabled');
      addVariant('group-hover', ':merge(.group):hover &');
      addUtilities({
        '.no-scrollbar': { 'scrollbar-width': 'none', '-ms-overflow-style': 'none' },
        '.no-scrollbar::-webkit-scrollbar': { display: 'none' },
        '.animate-spin': { 'will-change': 'transform' },
      });
    }),
  ],
} satisfies Config;
