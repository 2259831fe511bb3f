// The model services the cloud service uses: language models and speech recognition.
import { useCallback, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Button } from '../foundation/ui/Button';
import { toast } from '../foundation/ui/toastStore';
import { adminApi, type Provider } from './adminApi';
import { Card, MessageRow, Pill, TabBar, TABLE, TD, TH } from './parts';
import { useAdminList } from './useAdminList';
import {
  LLM_PROVIDERS,
  providerForm,
  providerRecord,
  SPEECH_PROVIDERS,
  withKind,
  type ProviderConfig,
  type ProviderForm,
} from './providers';

type ProviderTabKey = 'llm' | 'speech';

const PROVIDER_TABS: readonly { key: ProviderTabKey; label: string }[] = [
  { key: 'llm', label: 'LLM 模型' },
  { key: 'speech', label: '语音识别' },
];

export function AdminProvidersTab() {
  const [tab, setTab] = useState<ProviderTabKey>('llm');
  return (
    <div className="flex flex-col gap-5">
      <TabBar tabs={PROVIDER_TABS} current={tab} onChange={setTab} label="Provider 类别" />
      {tab === 'llm' ? <LlmProviderSettings /> : <SpeechProviderSettings />}
    </div>
  );
}

export function LlmProviderSettings() {
  return <ProviderSettings config={LLM_PROVIDERS} />;
}

export function SpeechProviderSettings() {
  return <ProviderSettings config={SPEECH_PROVIDERS} />;
}

const FIELD =
  'w-full h-9 px-3 rounded-lg border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-800 text-sm text-slate-800 dark:text-slate-100 placeholder:text-slate-400 dark:[color-scheme:dark] outline-none focus:border-primary-500 focus:ring-2 focus:ring-primary-500/20';

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1.5 text-sm">
      <span className="font-medium text-slate-700 dark:text-slate-200">{label}</span>
      {children}
    </label>
  );
}

function ProviderFormCard({
  config,
  editing,
  onSaved,
  onCancel,
}: {
  config: ProviderConfig;
  editing: Provider | null;
  onSaved: () => void;
  onCancel: () => void;
}) {
  const [form, setForm] = useState<ProviderForm>(() => providerForm(config, editing));
  const [saving, setSaving] = useState(false);
  const set = (key: keyof ProviderForm) => (event: { target: { value: string } }) =>
    setForm((f) => ({ ...f, [key]: event.target.value }));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const record = providerRecord(config, form);
    setSaving(true);
    try {
      if (editing) await adminApi.providerUpdate(config.path, editing.id, record);
      else await adminApi.providerCreate(config.path, record);
    } catch {
      toast.error('保存失败');
      return;
    } finally {
      setSaving(false);
    }
    onSaved();
  };

  return (
    <Card title={editing ? '编辑 Provider' : '新增 Provider'}>
      <form data-testid="provider-form" onSubmit={submit} className="p-5 flex flex-col gap-4">
        <div className="grid grid-cols-1 sm:grid-cols-2 gap-4">
          <Field label="名称">
            <input name="name" required value={form.name} onChange={set('name')} placeholder={config.namePlaceholder} className={FIELD} />
          </Field>
          <Field label="Provider 类型">
            <select
              name="provider"
              value={form.provider}
              onChange={(event) => setForm((f) => withKind(config, f, event.target.value))}
              className={FIELD}
            >
              {config.kinds.map((k) => (
                <option key={k.value} value={k.value}>
                  {k.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Base URL">
            <input name="baseUrl" value={form.baseUrl} onChange={set('baseUrl')} placeholder="留空将使用默认值" className={FIELD} />
          </Field>
          <Field label="API Key">
            <input
              name="apiKey"
              type="password"
              required
              autoComplete="new-password"
              spellCheck={false}
              value={form.apiKey}
              onChange={set('apiKey')}
              placeholder="sk-..."
              className={FIELD}
            />
          </Field>
          <Field label="模型">
            <input name="model" required value={form.model} onChange={set('model')} placeholder={config.modelPlaceholder} className={FIELD} />
          </Field>
          {config.tuning && (
            <>
              <Field label="Temperature">
                <input
                  name="temperature"
                  type="number"
                  min={0}
                  max={2}
                  step={0.1}
                  value={form.temperature}
                  onChange={set('temperature')}
                  className={FIELD}
                />
              </Field>
              <Field label="Max Tokens">
                <input name="maxTokens" type="number" min={1} step={1} value={form.maxTokens} onChange={set('maxTokens')} className={FIELD} />
              </Field>
            </>
          )}
        </div>
        <div className="flex gap-3">
          <Button type="submit" isLoading={saving}>
            保存
          </Button>
          <Button variant="secondary" onClick={onCancel}>
            取消
          </Button>
        </div>
      </form>
    </Card>
  );
}

function ProviderSettings({ config }: { config: ProviderConfig }) {
  const fetchList = useCallback(() => adminApi.providers(config.path), [config]);
  const { items: providers, loading, reload, change } = useAdminList(fetchList, config.loadFailureLog);
  // Which form is open: none, a new provider, or the provider being edited.
  const [form, setForm] = useState<{ editing: Provider | null; key: number } | null>(null);
  const formKey = useRef(0);

  // A fresh key refills every field, also when another provider is chosen while the form is open.
  const openForm = (editing: Provider | null) => setForm({ editing, key: ++formKey.current });
  const closeForm = () => setForm(null);

  const columns = config.tuning ? 8 : 7;
  return (
    <div className="flex flex-col gap-5">
      <div className="flex items-center justify-between gap-3">
        <h2 className="text-base font-semibold text-slate-800 dark:text-slate-100">{config.header}</h2>
        <Button onClick={() => openForm(null)}>+ 新增 Provider</Button>
      </div>

      {form && (
        <ProviderFormCard
          key={form.key}
          config={config}
          editing={form.editing}
          onSaved={() => {
            closeForm();
            void reload();
          }}
          onCancel={closeForm}
        />
      )}

      <Card>
        <div className="overflow-x-auto">
          <table className={TABLE} data-testid="provider-table">
            <thead className="bg-slate-50 dark:bg-slate-800/50">
              <tr>
                <th className={TH}>名称</th>
                <th className={TH}>类型</th>
                <th className={TH}>模型</th>
                {config.tuning ? (
                  <>
                    <th className={TH}>Temperature</th>
                    <th className={TH}>Max Tokens</th>
                  </>
                ) : (
                  <th className={TH}>Base URL</th>
                )}
                <th className={TH}>默认</th>
                <th className={TH}>状态</th>
                <th className={TH}>操作</th>
              </tr>
            </thead>
            <tbody>
              {loading ? (
                <MessageRow columns={columns}>加载中...</MessageRow>
              ) : providers.length === 0 ? (
                <MessageRow columns={columns}>暂无 Provider</MessageRow>
              ) : (
                providers.map((p) => (
                  <tr key={p.id} data-testid="provider-row" data-provider-id={p.id} className="border-t border-slate-100 dark:border-slate-800">
                    <td className={`${TD} font-medium`}>{p.name}</td>
                    <td className={TD}>{p.provider}</td>
                    <td className={TD}>{p.model}</td>
                    {config.tuning ? (
                      <>
                        <td className={`${TD} tabular-nums`}>{p.temperature ?? '-'}</td>
                        <td className={`${TD} tabular-nums`}>{p.maxTokens ?? '-'}</td>
                      </>
                    ) : (
                      <td className={TD}>
                        <div className="max-w-[200px] truncate" title={p.baseUrl}>
                          {p.baseUrl}
                        </div>
                      </td>
                    )}
                    <td className={TD}>
                      {p.isDefault ? (
                        <Pill tone="blue" testId="provider-default">
                          默认
                        </Pill>
                      ) : (
                        <button
                          type="button"
                          className="text-primary-600 hover:underline dark:text-primary-400"
                          onClick={() => change(() => adminApi.providerMakeDefault(config.path, p.id), '设置默认失败')}
                        >
                          设为默认
                        </button>
                      )}
                    </td>
                    <td className={TD}>
                      {p.isActive ? <Pill tone="green">生效</Pill> : <Pill tone="grey">停用</Pill>}
                    </td>
                    <td className={TD}>
                      <div className="flex items-center gap-2">
                        <Button variant="ghost" size="sm" onClick={() => openForm(p)}>
                          编辑
                        </Button>
                        <Button
                          variant={p.isActive ? 'outline-danger' : 'outline'}
                          size="sm"
                          onClick={() => change(() => adminApi.providerSetActive(config.path, p.id, !p.isActive), '更新状态失败')}
                        >
                          {p.isActive ? '停用' : '启用'}
                        </Button>
                      </div>
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        </div>
      </Card>
    </div>
  );
}
