// The page's one stylesheet, built at compile time and injected at start-up.
import css from './stylesheet.css?inline';

export const STYLESHEET: string = css;

export function injectStylesheet(doc: Document = document): HTMLStyleElement {
  const styleElement = doc.createElement('style');
  styleElement.textContent = STYLESHEET;
  doc.head.appendChild(styleElement);
  return styleElement;
}
