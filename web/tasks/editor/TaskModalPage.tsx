// The task-editor window's page (route /task-modal): the editor over the
// whole window. Closing resets this window's editor flag, tells every window
// to reload its tasks and asks the native side to close the window.
import { useCallback, useLayoutEffect, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { emit } from '@platform';
import { useTaskStore } from '../store/taskStore';
import { TaskModal, type TaskModalMode } from './TaskModal';

export function closeEditorWindow(mode: TaskModalMode): void {
  const store = useTaskStore.getState();
  if (mode === 'edit') store.setEditModalOpen(false);
  else store.setCreateModalOpen(false);
  try {
    emit('quillet:store-changed').catch(() => undefined);
  } catch {
    /* no native side: nothing to tell */
  }
  const bridge = typeof window !== 'undefined' ? window.electronAPI : undefined;
  if (bridge?.closeTaskModalWindow) bridge.closeTaskModalWindow().catch(() => undefined);
  else window.close();
}

export function TaskModalPage() {
  const [params] = useSearchParams();
  const mode: TaskModalMode = params.get('mode') === 'edit' ? 'edit' : 'create';
  const taskId = params.get('taskId') || null;
  const defaultDue = params.get('defaultDue') || null;
  const defaultListId = params.get('defaultListId') || null;
  const [selected, setSelected] = useState(mode !== 'edit');

  // Edit mode: the store's selection names the task, before the form first shows.
  useLayoutEffect(() => {
    if (mode === 'edit') useTaskStore.getState().setSelectedTask(taskId);
    setSelected(true);
  }, [mode, taskId]);

  const onClose = useCallback(() => closeEditorWindow(mode), [mode]);
  if (!selected) return null;
  return (
    <div className="flex-1 min-h-0 flex flex-col">
      <TaskModal mode={mode} onClose={onClose} hideCloseButton defaultDue={defaultDue} defaultListId={defaultListId} />
    </div>
  );
}
