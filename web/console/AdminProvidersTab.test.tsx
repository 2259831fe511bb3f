import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../foundation/ui/toastStore';
import { adminApi, type Provider } from './adminApi';
import { AdminProvidersTab } from './AdminProvidersTab';

const MASK = 'sk-****wxyz';
const provider = (id: string, over: Partial<Provider> = {}): Provider => ({
  id,
  name: `P${id}`,
  provider: 'openai',
  baseUrl: `https://${id}.example.com/v1`,
  apiKey: MASK,
  model: 'gpt-4',
  temperature: 0.3,
  maxTokens: 1024,
  isDefault: false,
  isActive: true,
  ...over,
});

const flush = () => act(async () => undefined);
const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const form = () => screen.getByTestId('provider-form') as HTMLFormElement;
const field = (name: string) => form().querySelector(`[name=${name}]`) as HTMLInputElement;
const values = () => Object.fromEntries(['name', 'provider', 'baseUrl', 'apiKey', 'model', 'temperature', 'maxTokens'].map((n) => [n, field(n)?.value]));
const row = (id: string) => document.querySelector(`[data-provider-id="${id}"]`) as HTMLElement;

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  vi.spyOn(adminApi, 'providers').mockResolvedValue([]);
  vi.spyOn(adminApi, 'providerCreate').mockResolvedValue(provider('new'));
  vi.spyOn(adminApi, 'providerUpdate').mockResolvedValue(provider('a'));
  vi.spyOn(adminApi, 'providerSetActive').mockResolvedValue(provider('a'));
  vi.spyOn(adminApi, 'providerMakeDefault').mockResolvedValue(provider('a'));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('language-model providers', () => {
  it('a new provider starts with bailey defaults; choosing a kind replaces the base URL', async () => {
    render(<AdminProvidersTab />);
    await flush();
    expect(screen.getByText('暂无 Provider')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '+ 新增 Provider' }));
    expect(screen.getByText('新增 Provider')).toBeTruthy();
    expect(values()).toEqual({
      name: '',
      provider: 'bailey',
      baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
      apiKey: '',
      model: '',
      temperature: '0.7',
      maxTokens: '4096',
    });
    expect(field('apiKey').type).toBe('password');
    fireEvent.change(field('baseUrl'), { target: { value: 'https://typed.example.com' } });
    fireEvent.change(field('provider'), { target: { value: 'azure' } });
    expect(field('baseUrl').value).toBe('https://{resource}.openai.azure.com/openai/deployments/{deployment}');
    fireEvent.change(field('provider'), { target: { value: 'bailey' } });
    expect(field('baseUrl').value).toBe('https://dashscope.aliyuncs.com/compatible-mode/v1');
  });

  it('saves a new provider with POST, without an emptied temperature, and reloads', async () => {
    render(<AdminProvidersTab />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '+ 新增 Provider' }));
    fireEvent.change(field('name'), { target: { value: '<i>主力</i>' } });
    fireEvent.change(field('provider'), { target: { value: 'openai' } });
    fireEvent.change(field('apiKey'), { target: { value: 'sk-secret-123456789' } });
    fireEvent.change(field('model'), { target: { value: 'gpt-4' } });
    fireEvent.change(field('temperature'), { target: { value: '' } });
    fireEvent.submit(form());
    await flush();
    expect(adminApi.providerCreate).toHaveBeenCalledWith('/admin/ai/providers', {
      name: '<i>主力</i>',
      provider: 'openai',
      baseUrl: 'https://api.openai.com/v1',
      apiKey: 'sk-secret-123456789',
      model: 'gpt-4',
      maxTokens: 4096,
    });
    expect(screen.queryByTestId('provider-form')).toBeNull();
    expect(adminApi.providers).toHaveBeenCalledTimes(2);
  });

  it('a refused save shows "保存失败" and keeps the form open', async () => {
    vi.mocked(adminApi.providerCreate).mockRejectedValue(new Error('x'));
    render(<AdminProvidersTab />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '+ 新增 Provider' }));
    fireEvent.change(field('name'), { target: { value: 'n' } });
    fireEvent.submit(form());
    await flush();
    expect(toasts()).toEqual([['error', '保存失败']]);
    expect(field('name').value).toBe('n');
  });

  it('the key is never in the page text; an untouched key goes back exactly; editing another provider refills the form', async () => {
    vi.mocked(adminApi.providers).mockResolvedValue([
      provider('a', { isDefault: true, name: '<b>A</b>' }),
      provider('b', { provider: 'deepseek', baseUrl: '', temperature: null, maxTokens: null, apiKey: ' sk-****b ' }),
    ]);
    const { container } = render(<AdminProvidersTab />);
    await flush();
    expect(within(row('a')).getAllByRole('cell').map((c) => c.textContent)).toEqual(['<b>A</b>', 'openai', 'gpt-4', '0.3', '1024', '默认', '生效', '编辑停用']);
    expect(within(row('b')).getAllByRole('cell').slice(3, 6).map((c) => c.textContent)).toEqual(['-', '-', '设为默认']);

    fireEvent.click(within(row('a')).getByRole('button', { name: '编辑' }));
    expect(screen.getByText('编辑 Provider')).toBeTruthy();
    expect(field('apiKey').value).toBe(MASK);
    expect(container.textContent).not.toContain('****');

    fireEvent.click(within(row('b')).getByRole('button', { name: '编辑' }));
    expect(values()).toEqual({
      name: 'Pb',
      provider: 'deepseek',
      baseUrl: 'https://api.deepseek.com/v1',
      apiKey: ' sk-****b ',
      model: 'gpt-4',
      temperature: '0.7',
      maxTokens: '4096',
    });
    fireEvent.change(field('model'), { target: { value: 'deepseek-chat' } });
    fireEvent.submit(form());
    await flush();
    expect(adminApi.providerUpdate).toHaveBeenCalledWith('/admin/ai/providers', 'b', {
      name: 'Pb',
      provider: 'deepseek',
      baseUrl: 'https://api.deepseek.com/v1',
      apiKey: ' sk-****b ',
      model: 'deepseek-chat',
      temperature: 0.7,
      maxTokens: 4096,
    });
    expect(container.textContent).not.toContain('****');
  });

  it('"取消" closes the form and the next new form starts from the defaults', async () => {
    vi.mocked(adminApi.providers).mockResolvedValue([provider('a')]);
    render(<AdminProvidersTab />);
    await flush();
    fireEvent.click(within(row('a')).getByRole('button', { name: '编辑' }));
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByTestId('provider-form')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '+ 新增 Provider' }));
    expect(values()).toMatchObject({ name: '', provider: 'bailey', apiKey: '' });
  });

  it.each([
    ['启用', false, '更新状态失败'],
    ['停用', true, '更新状态失败'],
  ])('"%s" flips the state and reloads; a failure shows its toast', async (label, isActive, failure) => {
    vi.mocked(adminApi.providers).mockResolvedValue([provider('a', { isActive })]);
    render(<AdminProvidersTab />);
    await flush();
    expect(within(row('a')).getByText(isActive ? '生效' : '停用', { selector: 'span' })).toBeTruthy();
    fireEvent.click(within(row('a')).getByRole('button', { name: label }));
    await flush();
    expect(adminApi.providerSetActive).toHaveBeenCalledWith('/admin/ai/providers', 'a', !isActive);
    expect(adminApi.providers).toHaveBeenCalledTimes(2);
    vi.mocked(adminApi.providerSetActive).mockRejectedValueOnce(new Error('x'));
    fireEvent.click(within(row('a')).getByRole('button', { name: label }));
    await flush();
    expect(toasts()).toEqual([['error', failure]]);
  });

  it('"设为默认" asks the service and reloads; a failure shows "设置默认失败"', async () => {
    vi.mocked(adminApi.providers).mockResolvedValue([provider('a', { isDefault: true }), provider('b')]);
    render(<AdminProvidersTab />);
    await flush();
    fireEvent.click(within(row('b')).getByRole('button', { name: '设为默认' }));
    await flush();
    expect(adminApi.providerMakeDefault).toHaveBeenCalledWith('/admin/ai/providers', 'b');
    expect(adminApi.providers).toHaveBeenCalledTimes(2);
    vi.mocked(adminApi.providerMakeDefault).mockRejectedValueOnce(new Error('x'));
    fireEvent.click(within(row('b')).getByRole('button', { name: '设为默认' }));
    await flush();
    expect(toasts()).toEqual([['error', '设置默认失败']]);
  });
});

describe('speech providers', () => {
  it('have their own list, defaults and columns, and send neither temperature nor token limit', async () => {
    vi.mocked(adminApi.providers).mockImplementation(async (path) =>
      path === '/admin/speech/providers' ? [provider('s', { provider: 'bailian', model: 'paraformer-v2', temperature: undefined, maxTokens: undefined })] : [],
    );
    render(<AdminProvidersTab />);
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: '语音识别' }));
    await flush();
    expect(screen.getByText('语音识别 Provider 配置')).toBeTruthy();
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['名称', '类型', '模型', 'Base URL', '默认', '状态', '操作']);
    expect(within(row('s')).getAllByRole('cell')[3].textContent).toBe('https://s.example.com/v1');

    fireEvent.click(screen.getByRole('button', { name: '+ 新增 Provider' }));
    expect(values()).toEqual({
      name: '',
      provider: 'bailian',
      baseUrl: 'https://dashscope.aliyuncs.com/api/v1',
      apiKey: '',
      model: 'paraformer-v2',
      temperature: undefined,
      maxTokens: undefined,
    });
    fireEvent.change(field('name'), { target: { value: '语音' } });
    fireEvent.change(field('apiKey'), { target: { value: 'key-123' } });
    fireEvent.submit(form());
    await flush();
    expect(adminApi.providerCreate).toHaveBeenCalledWith('/admin/speech/providers', {
      name: '语音',
      provider: 'bailian',
      baseUrl: 'https://dashscope.aliyuncs.com/api/v1',
      apiKey: 'key-123',
      model: 'paraformer-v2',
    });
  });
});
