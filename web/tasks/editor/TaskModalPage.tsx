// The task-editor window's page (route /task-modal): the editor over the
// whole window. Closing resets this window's editor flag, tells every window
// to reload its tasks and asks the native side to close the window.
import { memo, useCallback, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useSearchParams } from 'react-router-dom';
import { emit } from '@platform';
import { useTaskStore } from '../store/taskStore';
import { TaskModal, type TaskModalMode } from './TaskModal';
import { subscribeTakenEditor, takenEditor } from './takenAddress';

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

// Drawn again only when what it is given changes (it reads its data from the
// store): not when the shell or the router around it draws again.
const PageModal = memo(TaskModal);

export function TaskModalPage() {
  const [routed] = useSearchParams();
  const taken = useSyncExternalStore(subscribeTakenEditor, takenEditor);
  const params = taken ?? routed;
  // A prepared editor waits for its task.
  const waiting = params.has('prepared');
  const mode: TaskModalMode = params.get('mode') === 'edit' ? 'edit' : 'create';
  const taskId = params.get('taskId') || null;
  const defaultDue = params.get('defaultDue') || null;
  const defaultListId = params.get('defaultListId') || null;
  const address = waiting ? null : `${mode}:${taskId ?? ''}`;
  const [selected, setSelected] = useState(mode !== 'edit' ? address : null);
  const [prepared] = useState(waiting);

  // Edit mode: the store's selection names the task, before the form first
  // shows (a handed-over address comes with its task selected).
  const selectedAhead = params === taken;
  useLayoutEffect(() => {
    if (address === null || selectedAhead) return;
    if (mode === 'edit') useTaskStore.getState().setSelectedTask(taskId);
    setSelected(address);
  }, [address, mode, taskId, selectedAhead]);

  // The same function whatever the mode, so a form held while waiting is
  // not drawn again just for being handed its mode.
  const modeNow = useRef(mode);
  modeNow.current = mode;
  const onClose = useCallback(() => closeEditorWindow(modeNow.current), []);
  const held = address === null || (mode === 'edit' && selected !== address && !selectedAhead);
  // Prepared, it draws the form held meanwhile, unseen, so that its code,
  // styles and layout are ready when it is filled.
  if (held && !prepared) return null;
  return (
    <div className="flex-1 min-h-0 flex flex-col">
      <PageModal
        mode={held ? 'edit' : mode}
        held={held}
        onClose={onClose}
        hideCloseButton
        defaultDue={defaultDue}
        defaultListId={defaultListId}
      />
    </div>
  );
}
