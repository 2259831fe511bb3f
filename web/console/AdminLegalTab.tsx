// Versions of the privacy policy and the user agreement.
import { useState } from 'react';
import { Button } from '../foundation/ui/Button';
import { ConfirmDialog } from '../foundation/ui/ConfirmDialog';
import { toast } from '../foundation/ui/toastStore';
import { adminApi, type LegalType } from './adminApi';
import { Card, formatDate, Pill } from './parts';
import { useAdminList } from './useAdminList';
import { nextVersion } from './version';

const TYPES: { value: LegalType; label: string }[] = [
  { value: 'privacy', label: '隐私政策' },
  { value: 'terms', label: '用户协议' },
];

interface Confirmation {
  title: string;
  variant: 'danger' | 'primary';
  message: string;
  action: () => Promise<void>;
}

const FIELD =
  'rounded-lg border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-800 text-sm text-slate-800 dark:text-slate-100 placeholder:text-slate-400 dark:[color-scheme:dark] outline-none focus:border-primary-500 focus:ring-2 focus:ring-primary-500/20';

export function AdminLegalTab() {
  const [type, setType] = useState<LegalType>('privacy');
  const [content, setContent] = useState('');
  const [version, setVersion] = useState('1.0');
  const [saving, setSaving] = useState(false);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const { items: docs, loading, reload, change } = useAdminList(adminApi.legalList, '[AdminPage] load legal docs failed:');

  const save = async () => {
    if (content.trim() === '') {
      toast.warning('内容不能为空');
      return;
    }
    setSaving(true);
    try {
      await adminApi.legalCreate({ type, content, version });
    } catch {
      toast.error('保存失败');
      return;
    } finally {
      setSaving(false);
    }
    setContent('');
    setVersion(nextVersion(version));
    void reload();
  };

  const ask = (title: string, message: string, request: () => Promise<unknown>, failure: string, variant: Confirmation['variant']) =>
    setConfirmation({
      title,
      variant,
      message,
      action: () => change(request, failure),
    });

  const confirm = () => {
    const pending = confirmation;
    setConfirmation(null);
    void pending?.action();
  };

  return (
    <div className="flex flex-col gap-6">
      <Card title="新建/更新文档">
        <div className="flex flex-col gap-3 p-5">
          <div className="flex flex-wrap items-center gap-3">
            <select
              aria-label="文档类型"
              value={type}
              onChange={(event) => setType(event.target.value as LegalType)}
              className={`${FIELD} h-9 px-2`}
            >
              {TYPES.map((t) => (
                <option key={t.value} value={t.value}>
                  {t.label}
                </option>
              ))}
            </select>
            <input
              aria-label="版本号"
              placeholder="版本号"
              value={version}
              onChange={(event) => setVersion(event.target.value)}
              className={`${FIELD} h-9 w-28 px-3`}
            />
          </div>
          <textarea
            aria-label="文档内容"
            placeholder="在此输入隐私政策或用户协议内容..."
            value={content}
            onChange={(event) => setContent(event.target.value)}
            rows={14}
            className={`${FIELD} w-full p-3 font-mono leading-relaxed resize-y`}
          />
          <div>
            <Button onClick={save} isLoading={saving}>
              保存新版本
            </Button>
          </div>
        </div>
      </Card>

      <Card title="历史版本">
        {loading ? (
          <p className="px-5 py-10 text-center text-sm text-slate-400">加载中...</p>
        ) : docs.length === 0 ? (
          <p className="px-5 py-10 text-center text-sm text-slate-400">暂无文档</p>
        ) : (
          <ul className="divide-y divide-slate-100 dark:divide-slate-800">
            {docs.map((doc) => {
              const expanded = doc.id === expandedId;
              return (
                <li key={doc.id} data-testid="legal-doc" data-doc-id={doc.id} className="px-5 py-3">
                  <div className="flex flex-wrap items-center gap-3">
                    <Pill tone={doc.type === 'privacy' ? 'blue' : 'grey'}>{doc.type === 'privacy' ? '隐私政策' : '用户协议'}</Pill>
                    <span data-testid="legal-version" className="font-medium text-slate-800 dark:text-slate-100">
                      v{doc.version}
                    </span>
                    {doc.isActive && (
                      <Pill tone="green" testId="legal-active">
                        当前生效
                      </Pill>
                    )}
                    <span className="text-xs text-slate-400">{formatDate(doc.createdAt)}</span>
                    <div className="ml-auto flex items-center gap-2">
                      <Button variant="ghost" size="sm" aria-expanded={expanded} onClick={() => setExpandedId(expanded ? null : doc.id)}>
                        {expanded ? '收起' : '查看'}
                      </Button>
                      {!doc.isActive && (
                        <Button
                          variant="outline"
                          size="sm"
                          onClick={() => ask('设为生效', '确定将此版本设为当前生效？', () => adminApi.legalActivate(doc.id), '设置失败', 'primary')}
                        >
                          设为生效
                        </Button>
                      )}
                      <Button
                        variant="outline-danger"
                        size="sm"
                        onClick={() => ask('删除版本', '确定删除此版本？', () => adminApi.legalDelete(doc.id), '删除失败', 'danger')}
                      >
                        删除
                      </Button>
                    </div>
                  </div>
                  {expanded && (
                    <div
                      data-testid="legal-content"
                      className="mt-3 max-h-72 overflow-y-auto whitespace-pre-wrap break-words rounded-lg bg-slate-50 dark:bg-slate-800 p-3 text-sm text-slate-700 dark:text-slate-200"
                    >
                      {doc.content}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </Card>

      <ConfirmDialog
        isOpen={confirmation !== null}
        title={confirmation?.title ?? ''}
        message={confirmation?.message}
        variant={confirmation?.variant}
        onConfirm={confirm}
        onCancel={() => setConfirmation(null)}
      />
    </div>
  );
}
