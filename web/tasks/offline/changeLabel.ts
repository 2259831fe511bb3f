// A queued change in the person's words, for the pending-changes bar.
import type { PendingOperation } from './queueStore';

export interface KnownNames {
  taskTitle(id: string): string | undefined;
  listName(id: string): string | undefined;
}

function decoded(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function textField(body: unknown, field: string): string | undefined {
  if (typeof body !== 'object' || body === null) return undefined;
  const value = (body as Record<string, unknown>)[field];
  return typeof value === 'string' && value.trim() ? value : undefined;
}

const quoted = (kind: string, name: string | undefined) => (name ? `${kind}「${name}」` : `一项${kind}`);

export function changeLabel(op: Pick<PendingOperation, 'method' | 'path' | 'body'>, names: KnownNames): string {
  const [resource, rawId, tail, rawSub] = op.path.split('?')[0].split('/').filter(Boolean);
  const id = rawId === undefined ? undefined : decoded(rawId);
  if (resource === 'tasks') {
    const task = () => quoted('任务', id === undefined ? undefined : names.taskTitle(id));
    if (id === undefined) return op.method === 'POST' ? `新建${quoted('任务', textField(op.body, 'title'))}` : `${op.method} ${op.path}`;
    if (tail === undefined) {
      if (op.method === 'DELETE') return `删除${task()}`;
      if (textField(op.body, 'taskState') === 'done') return `完成${task()}`;
      return `修改${task()}`;
    }
    if (tail === 'restore') return `恢复${task()}`;
    if (tail === 'permanent') return `永久删除${task()}`;
    if (tail === 'reminders') return `${op.method === 'DELETE' && rawSub !== undefined ? '删除' : '添加'}${task()}的提醒`;
  } else if (resource === 'task-lists') {
    if (id === undefined && op.method === 'POST') return `新建${quoted('清单', textField(op.body, 'name'))}`;
    if (id !== undefined && op.method === 'DELETE') return `删除${quoted('清单', names.listName(id))}`;
  }
  return `${op.method} ${op.path}`;
}
