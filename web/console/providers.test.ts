import { describe, expect, it } from 'vitest';
import type { Provider } from './adminApi';
import { LLM_PROVIDERS, providerForm, providerRecord, SPEECH_PROVIDERS, withKind } from './providers';

const stored = (over: Partial<Provider> = {}): Provider => ({
  id: 'p1',
  name: '主力',
  provider: 'openai',
  baseUrl: 'https://proxy.example.com/v1',
  apiKey: 'sk-****wxyz',
  model: 'gpt-4',
  temperature: 0.3,
  maxTokens: 1024,
  isDefault: true,
  isActive: true,
  ...over,
});

describe('provider form defaults per kind', () => {
  it.each([
    ['bailey', 'https://dashscope.aliyuncs.com/compatible-mode/v1'],
    ['openai', 'https://api.openai.com/v1'],
    ['deepseek', 'https://api.deepseek.com/v1'],
    ['azure', 'https://{resource}.openai.azure.com/openai/deployments/{deployment}'],
    ['unknown', ''],
  ])('choosing %s sets the base URL to %s, replacing what was typed', (kind, url) => {
    const typed = { ...providerForm(LLM_PROVIDERS, null), baseUrl: 'https://typed.example.com' };
    expect(withKind(LLM_PROVIDERS, typed, kind)).toMatchObject({ provider: kind, baseUrl: url });
  });

  it.each([
    [
      'a new language model',
      LLM_PROVIDERS,
      null,
      { name: '', provider: 'bailey', baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1', apiKey: '', model: '', temperature: '0.7', maxTokens: '4096' },
    ],
    [
      'a new speech provider',
      SPEECH_PROVIDERS,
      null,
      { name: '', provider: 'bailian', baseUrl: 'https://dashscope.aliyuncs.com/api/v1', apiKey: '', model: 'paraformer-v2' },
    ],
    [
      'an edited provider',
      LLM_PROVIDERS,
      stored(),
      { name: '主力', provider: 'openai', baseUrl: 'https://proxy.example.com/v1', apiKey: 'sk-****wxyz', model: 'gpt-4', temperature: '0.3', maxTokens: '1024' },
    ],
    [
      'an edited provider without base URL or tuning',
      LLM_PROVIDERS,
      stored({ provider: 'deepseek', baseUrl: '', temperature: null, maxTokens: null }),
      { provider: 'deepseek', baseUrl: 'https://api.deepseek.com/v1', temperature: '0.7', maxTokens: '4096' },
    ],
    [
      'an edited speech provider without model',
      SPEECH_PROVIDERS,
      stored({ provider: 'bailian', model: '' }),
      { provider: 'bailian', model: 'paraformer-v2' },
    ],
  ])('%s', (_case, config, provider, expected) => {
    expect(providerForm(config, provider)).toMatchObject(expected);
  });
});

describe('provider record', () => {
  it('sends texts as typed, an untouched masked key exactly as the service gave it', () => {
    const form = { ...providerForm(LLM_PROVIDERS, stored({ apiKey: ' sk-****wxyz ' })), name: ' 名称 ' };
    expect(providerRecord(LLM_PROVIDERS, form)).toEqual({
      name: ' 名称 ',
      provider: 'openai',
      baseUrl: 'https://proxy.example.com/v1',
      apiKey: ' sk-****wxyz ',
      model: 'gpt-4',
      temperature: 0.3,
      maxTokens: 1024,
    });
  });

  it.each([
    ['empty fields', '', '', {}],
    ['white space', ' ', ' ', {}],
    ['decimal and whole numbers', '1.5', '2048', { temperature: 1.5, maxTokens: 2048 }],
    ['zero temperature', '0', '1', { temperature: 0, maxTokens: 1 }],
  ])('tuning fields with %s', (_case, temperature, maxTokens, expected) => {
    const form = { ...providerForm(LLM_PROVIDERS, null), temperature, maxTokens };
    const record = providerRecord(LLM_PROVIDERS, form);
    expect({ temperature: record.temperature, maxTokens: record.maxTokens }).toEqual({
      temperature: undefined,
      maxTokens: undefined,
      ...expected,
    });
    expect('temperature' in record).toBe('temperature' in expected);
  });

  it('the speech form sends neither temperature nor token limit', () => {
    const form = { ...providerForm(SPEECH_PROVIDERS, null), temperature: '0.9', maxTokens: '100' };
    expect(Object.keys(providerRecord(SPEECH_PROVIDERS, form)).sort()).toEqual(['apiKey', 'baseUrl', 'model', 'name', 'provider']);
  });
});
