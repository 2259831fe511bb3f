// The board's list menu: all tasks, every list, and a field for a new list.
import { useEffect, useRef, useState } from 'react';
import type { TaskList } from '../model/types';

export interface ListSwitcherProps {
  lists: TaskList[];
  currentListId: string | null;
  onSelect(id: string | null): void;
  onCreate(name: string): Promise<void>;
  onDelete(list: TaskList): void;
}

export function ListSwitcher({ lists, currentListId, onSelect, onCreate, onDelete }: ListSwitcherProps) {
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const current = lists.find((l) => l.id === currentListId) ?? null;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) {
        setOpen(false);
        setNaming(false);
        setName('');
      }
    };
    // Escape closes the menu (a list name being typed first leaves its field).
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      setOpen(false);
      setNaming(false);
      setName('');
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (id: string | null) => {
    onSelect(id);
    setOpen(false);
    setNaming(false);
    setName('');
  };

  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    try {
      await onCreate(trimmed);
    } catch (error) {
      console.error('[KanbanPage] create list failed:', error);
    }
    setName('');
    setNaming(false);
  };

  return (
    <div ref={rootRef} className="relative">
      <button
        type="button"
        data-testid="list-switcher"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="inline-flex items-center gap-2 h-8 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700"
      >
        {current ? (
          <>
            <span className="w-2.5 h-2.5 rounded-full" style={{ backgroundColor: current.color }} />
            <span className="max-w-[140px] truncate">{current.name}</span>
          </>
        ) : (
          <>
            <svg viewBox="0 0 24 24" className="w-4 h-4" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
              <path d="M4 6h16M4 12h16M4 18h10" />
            </svg>
            <span>切换清单</span>
          </>
        )}
      </button>
      {open && (
        <div role="menu" className="absolute left-0 top-full mt-1 z-40 w-56 rounded-xl border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-800 shadow-lg py-1">
          <button type="button" role="menuitem" onClick={() => choose(null)} className="w-full flex items-center gap-2 px-3 py-2 text-sm hover:bg-slate-50 dark:hover:bg-slate-700">
            <span className="w-2.5 h-2.5 rounded-full bg-slate-400" />
            <span>全部任务</span>
          </button>
          {lists.map((l) => (
            <div key={l.id} className="group flex items-center hover:bg-slate-50 dark:hover:bg-slate-700">
              <button type="button" role="menuitem" onClick={() => choose(l.id)} className="flex-1 min-w-0 flex items-center gap-2 px-3 py-2 text-sm text-left">
                <span className="w-2.5 h-2.5 rounded-full shrink-0" style={{ backgroundColor: l.color }} />
                <span className="truncate">{l.name}</span>
              </button>
              <button
                type="button"
                title="删除清单"
                aria-label={`删除清单 ${l.name}`}
                onClick={() => onDelete(l)}
                className="hidden group-hover:block px-2 text-xs text-slate-400 hover:text-red-500"
              >
                ✕
              </button>
            </div>
          ))}
          <div className="border-t border-slate-100 dark:border-slate-700 mt-1 pt-1">
            {naming ? (
              <div className="flex items-center gap-1 px-2 py-1">
                <input
                  autoFocus
                  value={name}
                  onChange={(e) => setName(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') void submit();
                  }}
                  placeholder="清单名称"
                  className="flex-1 min-w-0 h-8 px-2 rounded-md border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-900 text-sm text-slate-800 dark:text-slate-100 outline-none"
                />
                <button type="button" title="确定" aria-label="确定" onClick={() => void submit()} className="px-1.5 text-green-600">
                  ✔
                </button>
                <button
                  type="button"
                  title="取消"
                  aria-label="取消"
                  onClick={() => {
                    setNaming(false);
                    setName('');
                  }}
                  className="px-1.5 text-slate-400"
                >
                  ✕
                </button>
              </div>
            ) : (
              <button type="button" onClick={() => setNaming(true)} className="w-full px-3 py-2 text-left text-sm text-primary-600 hover:bg-slate-50 dark:hover:bg-slate-700">
                新建清单
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
