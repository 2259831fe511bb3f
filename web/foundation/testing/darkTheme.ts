// Finds controls painted with a light look that has no dark-mode twin.

const LIGHT_BACKGROUND = /^bg-(?:white|slate-[15]0|gray-|green-1|\[#F)/;
const DARK_TEXT = /^text-(?:slate-[6-9]|gray-[6-9]|\[#1)/;

/**
 * Controls under `root` whose look stays light in dark mode: a light
 * background or dark text without a `dark:` twin, or a form control (its text
 * and native parts) without its own dark colours and colour scheme.
 */
export function lightOnlyControls(root: Element): string[] {
  const found: string[] = [];
  for (const el of Array.from(root.querySelectorAll('button, select, input, textarea'))) {
    const classes = (el.getAttribute('class') ?? '').split(/\s+/).filter(Boolean);
    const has = (prefix: string) => classes.some((c) => c.startsWith(prefix));
    const formControl = el.tagName !== 'BUTTON';
    const lightBg = classes.some((c) => LIGHT_BACKGROUND.test(c)) && !has('dark:bg-');
    const darkText = (formControl || classes.some((c) => DARK_TEXT.test(c))) && !has('dark:text-');
    const scheme = el.tagName === 'SELECT' && !has('dark:[color-scheme:dark]');
    if (lightBg || darkText || scheme) found.push(`${el.tagName.toLowerCase()} ${el.textContent?.trim().slice(0, 12) ?? ''}`);
  }
  return found;
}
