// The two kinds of provider the console configures, and their form.
import type { Provider, ProviderRecord } from './adminApi';

export interface ProviderKindOption {
  value: string;
  label: string;
}

export interface ProviderConfig {
  /** Request path of the list; items live under `${path}/{id}`. */
  path: string;
  header: string;
  kinds: ProviderKindOption[];
  baseUrls: Readonly<Record<string, string>>;
  namePlaceholder: string;
  defaultModel: string;
  modelPlaceholder: string;
  /** Temperature and token limit are part of the record. */
  tuning: boolean;
  loadFailureLog: string;
}

export const LLM_PROVIDER_BASE_URLS: Readonly<Record<string, string>> = {
  bailey: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
  openai: 'https://api.openai.com/v1',
  deepseek: 'https://api.deepseek.com/v1',
  azure: 'https://{resource}.openai.azure.com/openai/deployments/{deployment}',
};

export const SPEECH_PROVIDER_BASE_URLS: Readonly<Record<string, string>> = {
  bailian: 'https://dashscope.aliyuncs.com/api/v1',
};

export const DEFAULT_TEMPERATURE = '0.7';
export const DEFAULT_MAX_TOKENS = '4096';

export const LLM_PROVIDERS: ProviderConfig = {
  path: '/admin/ai/providers',
  header: 'AI 模型配置',
  kinds: [
    { value: 'bailey', label: '阿里云百炼 (Bailey)' },
    { value: 'openai', label: 'OpenAI' },
    { value: 'deepseek', label: 'DeepSeek' },
    { value: 'azure', label: 'Azure OpenAI' },
  ],
  baseUrls: LLM_PROVIDER_BASE_URLS,
  namePlaceholder: '如：阿里云百炼',
  defaultModel: '',
  modelPlaceholder: 'qwen-max / gpt-4',
  tuning: true,
  loadFailureLog: '[AdminPage] load providers failed:',
};

export const SPEECH_PROVIDERS: ProviderConfig = {
  path: '/admin/speech/providers',
  header: '语音识别 Provider 配置',
  kinds: [{ value: 'bailian', label: '阿里云百炼 (Bailian)' }],
  baseUrls: SPEECH_PROVIDER_BASE_URLS,
  namePlaceholder: '如：阿里云百炼语音识别',
  defaultModel: 'paraformer-v2',
  modelPlaceholder: 'paraformer-v2',
  tuning: false,
  loadFailureLog: '[AdminPage] load speech providers failed:',
};

/** The form's fields as texts, exactly as shown. */
export interface ProviderForm {
  name: string;
  provider: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  temperature: string;
  maxTokens: string;
}

export function defaultKind(config: ProviderConfig): string {
  return config.kinds[0].value;
}

export function defaultBaseUrl(config: ProviderConfig, kind: string): string {
  return config.baseUrls[kind] ?? '';
}

/** The form filled from a provider being edited, or with the defaults for a new one. */
export function providerForm(config: ProviderConfig, provider: Provider | null): ProviderForm {
  const kind = provider?.provider ?? defaultKind(config);
  return {
    name: provider?.name ?? '',
    provider: kind,
    baseUrl: provider?.baseUrl || defaultBaseUrl(config, kind),
    apiKey: provider?.apiKey ?? '',
    model: provider?.model || config.defaultModel,
    temperature: provider?.temperature != null ? String(provider.temperature) : DEFAULT_TEMPERATURE,
    maxTokens: provider?.maxTokens != null ? String(provider.maxTokens) : DEFAULT_MAX_TOKENS,
  };
}

/** Choosing a kind replaces the base URL with that kind's default. */
export function withKind(config: ProviderConfig, form: ProviderForm, kind: string): ProviderForm {
  return { ...form, provider: kind, baseUrl: defaultBaseUrl(config, kind) };
}

function numberField(text: string, parse: (t: string) => number): number | undefined {
  if (text.trim() === '') return undefined;
  const value = parse(text);
  return Number.isFinite(value) ? value : undefined;
}

/**
 * The record sent to the service. Texts go as typed (an untouched masked key
 * goes back exactly as the service gave it, so the stored key is kept); an
 * empty number field is left out.
 */
export function providerRecord(config: ProviderConfig, form: ProviderForm): ProviderRecord {
  const record: ProviderRecord = {
    name: form.name,
    provider: form.provider,
    baseUrl: form.baseUrl,
    apiKey: form.apiKey,
    model: form.model,
  };
  if (config.tuning) {
    const temperature = numberField(form.temperature, Number);
    const maxTokens = numberField(form.maxTokens, (t) => Number.parseInt(t, 10));
    if (temperature !== undefined) record.temperature = temperature;
    if (maxTokens !== undefined) record.maxTokens = maxTokens;
  }
  return record;
}
