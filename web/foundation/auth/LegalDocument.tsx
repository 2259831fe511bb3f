// The user agreement or the privacy policy in force, read from the service
// inside the sign-in dialog, with a way back.
import { useEffect, useState } from 'react';
import { api, isApiError } from '../api';
import { errorText } from '../ui/errorText';
import { Spinner } from '../ui/Button';
import { quietButtonClass } from './dialogParts';

export type LegalType = 'terms' | 'privacy';

export const LEGAL_TITLES: Record<LegalType, string> = { terms: '用户协议', privacy: '隐私政策' };
export const LEGAL_MISSING = '该文档暂未发布，请稍后再看';

export interface PublishedDocument {
  type: LegalType;
  version: string;
  content: string;
}

export function fetchLegalDocument(type: LegalType): Promise<PublishedDocument> {
  return api.get<PublishedDocument>(`/legal/${type}`, { skipAuth: true });
}

type Loaded = { state: 'loading' } | { state: 'shown'; doc: PublishedDocument } | { state: 'failed'; text: string };

export function LegalDocumentView({ type, onBack }: { type: LegalType; onBack: () => void }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });

  useEffect(() => {
    let live = true;
    setLoaded({ state: 'loading' });
    fetchLegalDocument(type).then(
      (doc) => {
        if (!live) return;
        if (doc && typeof doc.content === 'string' && doc.content.trim()) setLoaded({ state: 'shown', doc });
        else setLoaded({ state: 'failed', text: LEGAL_MISSING });
      },
      (failure) => {
        if (!live) return;
        const missing = isApiError(failure) && failure.status === 404;
        setLoaded({ state: 'failed', text: missing ? LEGAL_MISSING : errorText(failure, '文档加载失败，请稍后重试') });
      },
    );
    return () => {
      live = false;
    };
  }, [type]);

  return (
    <div data-testid="legal-document" className="flex flex-col min-h-0">
      <h2 className="text-lg font-bold text-center text-slate-800 dark:text-slate-100">{LEGAL_TITLES[type]}</h2>
      {loaded.state === 'shown' && (
        <p className="mt-1 text-xs text-center text-slate-400 dark:text-slate-500">版本 {loaded.doc.version}</p>
      )}
      <div className="mt-4 max-h-[50vh] overflow-y-auto rounded-lg bg-slate-50 dark:bg-slate-800 p-4 text-sm leading-relaxed text-slate-700 dark:text-slate-200">
        {loaded.state === 'loading' && (
          <div className="flex justify-center py-6">
            <Spinner />
          </div>
        )}
        {loaded.state === 'shown' && (
          <div data-testid="legal-content" className="whitespace-pre-wrap break-words">
            {loaded.doc.content}
          </div>
        )}
        {loaded.state === 'failed' && (
          <p role="status" className="py-6 text-center text-slate-500 dark:text-slate-400">
            {loaded.text}
          </p>
        )}
      </div>
      <button type="button" className={`${quietButtonClass} mt-4`} onClick={onBack}>
        返回
      </button>
    </div>
  );
}
