import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeIpc } from '../testing/fakeIpc';
import { errorText, logLine, NETWORK_FAILURE_TEXT } from './errorText';

class FakeApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

const networkText =
  'Network error: Unable to read form data blob | raw={"line":12,"column":40,"sourceURL":"quillet://localhost/assets/index-abc.js","stack":"fetch@quillet://localhost/assets/index.js:1:2\\n    at send (quillet://localhost/x.js:3:4)"} (http://127.0.0.1:8787/api/v1/users/me/avatar)';

afterEach(() => vi.restoreAllMocks());

describe('errorText', () => {
  it.each([
    ['a network failure', new Error(networkText), NETWORK_FAILURE_TEXT],
    ['a network failure kept as text', networkText, NETWORK_FAILURE_TEXT],
    ['the engine\'s fetch failure', new TypeError('Failed to fetch'), NETWORK_FAILURE_TEXT],
    ['a time-out', new DOMException('The operation was aborted.', 'AbortError'), '请求超时，请稍后重试'],
    ['the service\'s own sentence', new FakeApiError('验证码错误', 400), '验证码错误'],
    ['a server failure in English', new FakeApiError('Internal Server Error', 500), '服务器暂时不可用，请稍后重试'],
    ['an English refusal', new FakeApiError('Bad Request', 400), '保存失败'],
    ['a sentence holding JSON', new Error('保存失败 {"code":1}'), '保存失败'],
    ['a sentence holding a token', new Error('令牌无效 eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0'), '保存失败'],
    ['a stack', new Error('出错了\n    at foo (a.js:1:2)'), '保存失败'],
    ['a very long sentence', new Error('错'.repeat(200)), '保存失败'],
    ['nothing at all', undefined, '保存失败'],
    ['an empty error', new Error(''), '保存失败'],
  ])('shows %s readably', (_case, failure, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(errorText(failure, '保存失败')).toBe(shown);
  });

  it('puts the hidden detail in the console and the debug log, once', () => {
    const ipc = installFakeIpc('main');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    errorText(new Error(networkText + ' once'), '保存失败');
    errorText(new Error(networkText + ' once'), '保存失败');
    expect(log).toHaveBeenCalledTimes(1);
    expect(String(log.mock.calls[0][1])).toContain('raw=');
    const lines = ipc.callsOf('log_message');
    ipc.uninstall();
    expect(lines).toHaveLength(1);
    expect(lines[0].level).toBe('ERROR');
    expect(String(lines[0].message)).toContain('raw=');
    expect(String(lines[0].message)).not.toMatch(/\n/);
  });

  it.each([
    ['a bearer token', 'refused: Bearer abc.def-ghi', 'refused: Bearer ***'],
    ['a JWT', 'bad eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig here', 'bad *** here'],
    ['a long key', `key ${'A1b2'.repeat(10)} end`, 'key *** end'],
    ['line breaks', 'one\r\ntwo\nthree', 'one two three'],
    ['an address', 'Network error: x (http://127.0.0.1:8787/api/v1/tasks)', 'Network error: x (http://127.0.0.1:8787/api/v1/tasks)'],
  ])('writes %s to the log as one line without secrets', (_case, detail, line) => {
    expect(logLine(detail)).toBe(line);
  });
});
