// What a failure shows on screen: a short Chinese sentence. The failure's own
// text, when it is not fit to show, goes to the debug log instead.
import { invoke } from '@platform';

export const NETWORK_FAILURE_TEXT = '无法连接服务器，请检查网络后重试';
export const TIMEOUT_TEXT = '请求超时，请稍后重试';
export const SERVER_FAILURE_TEXT = '服务器暂时不可用，请稍后重试';

const NETWORK_WORDS = [
  'network error',
  'networkerror',
  'failed to fetch',
  'load failed',
  'connection',
  'could not connect',
  "couldn't connect",
  'unable to connect',
];
const TIMEOUT_WORDS = ['timed out', 'timeout', 'aborterror'];
const MAX_SHOWN = 80;
const HAN = /[\u3400-\u9fff]/;
// JSON, markup, addresses, stack lines, multi-line dumps and anything that
// looks like a token or a key.
const NOT_FIT = /[{}<>[\]]|raw=|\bat\s+\S|https?:\/\/|\r|\n|bearer\s|\beyJ|[A-Za-z0-9+/_=-]{24,}/i;

function rawText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : '';
}

function statusOf(failure: unknown): number | undefined {
  const status = (failure as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

const logged = new Set<string>();

function logDetail(detail: string): void {
  if (logged.has(detail)) return;
  if (logged.size >= 100) logged.clear();
  logged.add(detail);
  console.error('[Error]', detail);
  invoke('log_message', { level: 'ERROR', message: `[Error] ${logLine(detail)}` }).catch(() => undefined);
}

const SECRET = /(bearer\s+)\S+|\beyJ[\w.-]+|\b[A-Za-z0-9+/_=-]{32,}/gi;

/** One line, without anything that looks like a token, at most 2,000 characters. */
export function logLine(detail: string): string {
  return detail
    .replace(SECRET, (m, bearer: string | undefined) => (bearer ? `${bearer}***` : '***'))
    .replace(/[\r\n]+/g, ' ')
    .slice(0, 2000);
}

/** Whether a failure's own text can be shown as it is. */
export function isShowable(text: string): boolean {
  return text.length > 0 && text.length <= MAX_SHOWN && HAN.test(text) && !NOT_FIT.test(text);
}

/**
 * The text to show for a failure (an Error, or a text a store kept): its own
 * message when that is a short readable sentence, else a sentence for what
 * happened, else the fallback.
 */
export function errorText(failure: unknown, fallback: string): string {
  const raw = rawText(failure).trim();
  const lower = raw.toLowerCase();
  const name = (failure as { name?: unknown } | null)?.name;
  let shown: string;
  if (NETWORK_WORDS.some((w) => lower.includes(w))) shown = NETWORK_FAILURE_TEXT;
  else if (name === 'AbortError' || name === 'TimeoutError' || TIMEOUT_WORDS.some((w) => lower.includes(w)))
    shown = TIMEOUT_TEXT;
  else if (isShowable(raw)) shown = raw;
  else if ((statusOf(failure) ?? 0) >= 500) shown = SERVER_FAILURE_TEXT;
  else shown = fallback;
  if (raw && shown !== raw) logDetail(raw);
  return shown;
}
