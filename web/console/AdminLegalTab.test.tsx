import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../foundation/ui/toastStore';
import { adminApi, type LegalDocument } from './adminApi';
import { AdminLegalTab } from './AdminLegalTab';

const doc = (id: string, over: Partial<LegalDocument> = {}): LegalDocument => ({
  id,
  type: 'privacy',
  content: `内容 ${id}`,
  version: '1.0',
  isActive: false,
  createdAt: '2025-03-05T01:30:00.000Z',
  ...over,
});

const flush = () => act(async () => undefined);
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const content = () => screen.getByRole('textbox', { name: '文档内容' }) as HTMLTextAreaElement;
const version = () => screen.getByRole('textbox', { name: '版本号' }) as HTMLInputElement;
const save = () => fireEvent.click(screen.getByRole('button', { name: '保存新版本' }));

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  vi.spyOn(adminApi, 'legalList').mockResolvedValue([]);
  vi.spyOn(adminApi, 'legalCreate').mockResolvedValue(doc('new'));
  vi.spyOn(adminApi, 'legalActivate').mockResolvedValue(doc('a'));
  vi.spyOn(adminApi, 'legalDelete').mockResolvedValue(null);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('publishing a version', () => {
  it('white space only warns and sends nothing', async () => {
    render(<AdminLegalTab />);
    await flush();
    fireEvent.change(content(), { target: { value: '  \n ' } });
    save();
    await flush();
    expect(toasts()).toEqual([['warning', '内容不能为空']]);
    expect(adminApi.legalCreate).not.toHaveBeenCalled();
  });

  it('a saved version empties the text, advances 1.9 to 1.10 and reloads', async () => {
    render(<AdminLegalTab />);
    await flush();
    fireEvent.change(screen.getByRole('combobox', { name: '文档类型' }), { target: { value: 'terms' } });
    fireEvent.change(version(), { target: { value: '1.9' } });
    fireEvent.change(content(), { target: { value: ' 条款\n第二行 ' } });
    save();
    await flush();
    expect(adminApi.legalCreate).toHaveBeenCalledWith({ type: 'terms', content: ' 条款\n第二行 ', version: '1.9' });
    expect(version().value).toBe('1.10');
    expect(content().value).toBe('');
    expect(adminApi.legalList).toHaveBeenCalledTimes(2);
  });

  it('a refused save shows "保存失败" and keeps text and version', async () => {
    vi.mocked(adminApi.legalCreate).mockRejectedValue(new Error('版本号不能为空'));
    render(<AdminLegalTab />);
    await flush();
    fireEvent.change(content(), { target: { value: '正文' } });
    save();
    await flush();
    expect(toasts()).toEqual([['error', '保存失败']]);
    expect(content().value).toBe('正文');
    expect(version().value).toBe('1.0');
    expect(adminApi.legalList).toHaveBeenCalledTimes(1);
  });
});

describe('history', () => {
  it('shows "暂无文档" for an empty list and logs a failed load', async () => {
    vi.mocked(adminApi.legalList).mockRejectedValueOnce(new Error('down'));
    render(<AdminLegalTab />);
    await flush();
    expect(screen.getByText('暂无文档')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[AdminPage] load legal docs failed:', expect.any(Error));
  });

  it('lists versions with their marker, expands one document at a time, as text', async () => {
    vi.mocked(adminApi.legalList).mockResolvedValue([
      doc('a', { version: '1.1', isActive: true, content: '<b>粗体</b>\n<img src=x onerror="alert(1)">' }),
      doc('b', { type: 'terms' }),
    ]);
    render(<AdminLegalTab />);
    await flush();
    const [a, b] = screen.getAllByTestId('legal-doc');
    expect(a.textContent).toContain('隐私政策v1.1当前生效');
    expect(within(a).queryByRole('button', { name: '设为生效' })).toBeNull();
    expect(b.textContent).toContain('用户协议v1.0');
    expect(within(b).getByRole('button', { name: '设为生效' })).toBeTruthy();

    fireEvent.click(within(a).getByRole('button', { name: '查看' }));
    const shown = screen.getByTestId('legal-content');
    expect(shown.textContent).toBe('<b>粗体</b>\n<img src=x onerror="alert(1)">');
    expect(shown.querySelector('b, img')).toBeNull();
    fireEvent.click(within(b).getByRole('button', { name: '查看' }));
    expect(screen.getAllByTestId('legal-content')).toHaveLength(1);
    expect(within(a).getByRole('button', { name: '查看' })).toBeTruthy();
    expect(within(b).getByRole('button', { name: '收起' })).toBeTruthy();
  });

  it.each([
    ['设为生效', '设为生效', '确定将此版本设为当前生效？', 'legalActivate', '设置失败'],
    ['删除', '删除版本', '确定删除此版本？', 'legalDelete', '删除失败'],
  ] as const)('"%s" asks first, then sends and reloads; a failure shows its toast', async (button, title, message, call, failure) => {
    vi.mocked(adminApi.legalList).mockResolvedValue([doc('a', { isActive: true }), doc('b')]);
    render(<AdminLegalTab />);
    await flush();
    const row = screen.getAllByTestId('legal-doc')[1];
    fireEvent.click(within(row).getByRole('button', { name: button }));
    let dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain(title);
    expect(dialog.textContent).toContain(message);
    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(adminApi[call]).not.toHaveBeenCalled();

    fireEvent.click(within(row).getByRole('button', { name: button }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '确定' }));
    await flush();
    expect(adminApi[call]).toHaveBeenCalledWith('b');
    expect(adminApi.legalList).toHaveBeenCalledTimes(2);

    vi.mocked(adminApi[call]).mockRejectedValueOnce(new Error('x'));
    fireEvent.click(within(screen.getAllByTestId('legal-doc')[1]).getByRole('button', { name: button }));
    dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: '确定' }));
    await flush();
    expect(toasts()).toEqual([['error', failure]]);
    expect(adminApi.legalList).toHaveBeenCalledTimes(2);
  });
});
