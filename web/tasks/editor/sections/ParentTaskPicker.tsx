// Chooses the edited task's parent by searching the store's tasks. It only
// fills the editor's parent field; the editor saves it.
import { useEffect, useRef, useState } from 'react';
import type { Task } from '../../model/types';

export interface ParentTaskPickerProps {
  candidates: Task[];
  parentId: string;
  searchText: string;
  onSearchChange(text: string): void;
  onSelect(id: string, title: string): void;
  onClear(): void;
}

/** Every task but the task itself and its direct subtasks. */
export function parentCandidates(tasks: Task[], taskId: string): Task[] {
  return tasks.filter((t) => t.id !== taskId && t.parentId !== taskId);
}

export function ParentTaskPicker({ candidates, parentId, searchText, onSearchChange, onSelect, onClear }: ParentTaskPickerProps) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const needle = searchText.trim().toLowerCase();
  const matches = needle ? candidates.filter((t) => (t.title ?? '').toLowerCase().includes(needle)) : candidates;

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [open]);

  const choose = (id: string, title: string) => {
    onSelect(id, title);
    setOpen(false);
  };
  const clear = () => {
    onClear();
    setOpen(false);
  };

  return (
    <div ref={rootRef} className="relative" data-testid="parent-picker">
      <div className="flex gap-2">
        <input
          value={searchText}
          onChange={(e) => {
            onSearchChange(e.target.value);
            setOpen(true);
          }}
          onFocus={() => setOpen(true)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && open) {
              // The list closes first; the editor stays.
              e.preventDefault();
              setOpen(false);
            }
          }}
          placeholder="搜索父任务..."
          aria-expanded={open}
          className="flex-1 h-9 px-3 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 outline-none focus:border-primary-500"
        />
        {parentId && (
          <button type="button" onClick={clear} className="h-9 px-3 text-sm rounded-lg text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-700">
            清除
          </button>
        )}
      </div>
      {open && (
        <ul
          role="listbox"
          className="absolute z-20 left-0 right-0 mt-1 max-h-56 overflow-y-auto rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 shadow-lg text-sm"
        >
          {matches.length === 0 ? (
            <li className="px-3 py-2 text-slate-400">无匹配任务</li>
          ) : (
            <>
              <li role="option" aria-selected={!parentId}>
                <button type="button" onClick={clear} className="w-full text-left px-3 py-2 text-slate-500 hover:bg-slate-50 dark:hover:bg-slate-700">
                  无父任务
                </button>
              </li>
              {matches.map((t) => (
                <li key={t.id} role="option" aria-selected={t.id === parentId}>
                  <button
                    type="button"
                    onClick={() => choose(t.id, t.title)}
                    className={`w-full text-left px-3 py-2 truncate hover:bg-slate-50 dark:hover:bg-slate-700 ${t.id === parentId ? 'bg-primary-50 text-primary-700 dark:bg-primary-900/30' : ''}`}
                  >
                    {t.title}
                  </button>
                </li>
              ))}
            </>
          )}
        </ul>
      )}
    </div>
  );
}
