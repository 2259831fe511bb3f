// The one-time introduction of the assistant, over a dimmed backdrop.
import { useAuthStore } from '../../foundation/auth/authStore';
import { requestLogin } from '../../foundation/events';
import { useAiStore } from '../store/aiStore';
import { isGuest } from './AiSidePanel';

const FEATURES = [
  { icon: '📅', name: '智能排程', line: '一键生成今日最优执行计划' },
  { icon: '📝', name: '语音创建', line: '说句话就能创建结构化任务' },
  { icon: '🔨', name: '任务拆解', line: '复杂任务自动拆成子任务' },
];

export function AiGuide() {
  const hasSeenGuide = useAiStore((s) => s.hasSeenGuide);
  const guest = useAuthStore((s) => isGuest(s.user));
  if (hasSeenGuide) return null;

  const start = () => {
    const store = useAiStore.getState();
    store.markGuideSeen();
    if (guest) requestLogin();
    else if (!store.isOpen) store.toggleOpen();
  };

  return (
    <div data-testid="ai-guide" className="fixed inset-0 z-[95] flex items-center justify-center bg-black/40 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" aria-labelledby="ai-guide-title" className="w-[380px] max-w-[90vw] rounded-2xl bg-white dark:bg-slate-900 shadow-2xl p-6 text-center">
        <div className="text-5xl" aria-hidden="true">🤖</div>
        <h2 id="ai-guide-title" className="mt-3 text-lg font-bold text-slate-800 dark:text-slate-100">试试 Quillet AI 助手！</h2>
        <p className="mt-1 text-sm text-slate-500">AI 可以帮你智能排程、语音创建任务、自动拆解复杂任务</p>
        <ul className="mt-4 space-y-2 text-left">
          {FEATURES.map((f) => (
            <li key={f.name} className="flex items-center gap-3 rounded-xl bg-slate-50 dark:bg-slate-800 px-3 py-2">
              <span className="text-xl" aria-hidden="true">{f.icon}</span>
              <span>
                <span className="block text-sm font-medium text-slate-700 dark:text-slate-200">{f.name}</span>
                <span className="block text-xs text-slate-500">{f.line}</span>
              </span>
            </li>
          ))}
        </ul>
        <div className="mt-5 flex flex-col gap-2">
          <button type="button" onClick={start} className="h-10 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium">
            {guest ? '去登录' : '立即体验'}
          </button>
          <button
            type="button"
            onClick={() => useAiStore.getState().markGuideSeen()}
            className="h-10 rounded-lg text-sm text-slate-500 hover:bg-slate-50 dark:hover:bg-slate-800"
          >
            稍后再说
          </button>
        </div>
      </div>
    </div>
  );
}
