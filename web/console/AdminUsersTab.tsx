// The user list: search, paging, one row per user.
import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { Button } from '../foundation/ui/Button';
import { ADMIN_USERS_PAGE_SIZE, adminApi, type AdminUserRow } from './adminApi';
import { Card, formatDate, MessageRow, Pill, TABLE, TD, TH } from './parts';

export const SEARCH_DEBOUNCE_MS = 300;

const COLUMNS = 10;
const NUMBER_COLUMNS: { key: keyof AdminUserRow; label: string }[] = [
  { key: 'activeDays', label: '活跃天数' },
  { key: 'maxStreak', label: '连续活跃' },
  { key: 'taskCreated', label: '创建任务' },
  { key: 'taskCompleted', label: '完成任务' },
  { key: 'pomodoroCount', label: '番茄钟' },
  { key: 'deviceCount', label: '设备数' },
];

/** The badge letter: first character of the nickname, else of the e-mail, else "?". */
export function badgeLetter(row: Pick<AdminUserRow, 'nickname' | 'email'>): string {
  const source = row.nickname || row.email || '?';
  return (Array.from(source)[0] ?? '?').toUpperCase();
}

export function pageCount(total: number): number {
  return Math.ceil(Math.max(0, total) / ADMIN_USERS_PAGE_SIZE);
}

interface Query {
  page: number;
  search: string;
  /** Bumped by "搜索" so that it reloads even when nothing changed. */
  tick: number;
}

function UserRow({ row }: { row: AdminUserRow }) {
  return (
    <tr data-testid="admin-user-row" className="border-t border-slate-100 dark:border-slate-800">
      <td className={TD}>
        <div className="flex items-center gap-3 min-w-0">
          <span className="shrink-0 w-8 h-8 rounded-full flex items-center justify-center bg-primary-100 text-primary-600 dark:bg-primary-900/40 dark:text-primary-300 text-sm font-semibold">
            {badgeLetter(row)}
          </span>
          <div className="min-w-0">
            <div className="truncate font-medium">{row.nickname || '-'}</div>
            <div className="truncate text-xs text-slate-400">{row.email || '-'}</div>
          </div>
        </div>
      </td>
      <td className={TD}>
        <Pill tone={row.role === 'ADMIN' ? 'red' : 'grey'}>{String(row.role ?? '')}</Pill>
      </td>
      <td className={`${TD} whitespace-nowrap`}>{formatDate(row.createdAt)}</td>
      {NUMBER_COLUMNS.map((c) => (
        <td key={c.key} className={`${TD} text-right tabular-nums`}>
          {String(row[c.key] ?? 0)}
        </td>
      ))}
      <td className={`${TD} text-center`}>
        {row.hasPassword ? <span className="text-green-500">✓</span> : <span className="text-slate-300">—</span>}
      </td>
    </tr>
  );
}

export function AdminUsersTab() {
  const [rows, setRows] = useState<AdminUserRow[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [input, setInput] = useState('');
  const [query, setQuery] = useState<Query>({ page: 1, search: '', tick: 0 });
  const latest = useRef(0);
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);
  const composing = useRef(false);

  useEffect(() => {
    const seq = ++latest.current;
    setLoading(true);
    adminApi
      .users(query.page, query.search)
      .then((data) => {
        if (seq !== latest.current) return;
        if (!data || !Array.isArray(data.list)) throw new Error('用户列表格式不正确');
        setRows(data.list);
        setTotal(Number(data.total) || 0);
      })
      .catch((error) => {
        if (seq === latest.current) console.error('[AdminPage] load users failed:', error);
      })
      .finally(() => {
        if (seq === latest.current) setLoading(false);
      });
  }, [query]);

  const cancelDebounce = useCallback(() => {
    if (debounce.current !== null) clearTimeout(debounce.current);
    debounce.current = null;
  }, []);
  useEffect(() => cancelDebounce, [cancelDebounce]);

  // A changed search starts again at page 1, once typing has paused.
  const scheduleSearch = (text: string) => {
    cancelDebounce();
    debounce.current = setTimeout(() => {
      debounce.current = null;
      setQuery((q) => (q.search === text ? q : { ...q, page: 1, search: text }));
    }, SEARCH_DEBOUNCE_MS);
  };

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    cancelDebounce();
    setQuery((q) => ({ page: 1, search: input, tick: q.tick + 1 }));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter that confirms an input-method candidate is not a search.
    if (event.key === 'Enter' && (event.nativeEvent.isComposing || composing.current || event.keyCode === 229)) {
      event.preventDefault();
    }
  };

  const pages = pageCount(total);
  const setPage = (page: number) => setQuery((q) => ({ ...q, page }));

  return (
    <Card>
      <form role="search" onSubmit={submit} className="flex items-center gap-3 px-5 py-4 border-b border-slate-100 dark:border-slate-800">
        <input
          type="search"
          value={input}
          placeholder="搜索邮箱或昵称..."
          aria-label="搜索邮箱或昵称"
          onChange={(event) => {
            setInput(event.target.value);
            if (!composing.current) scheduleSearch(event.target.value);
          }}
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={(event) => {
            composing.current = false;
            scheduleSearch(event.currentTarget.value);
          }}
          onKeyDown={onKeyDown}
          className="flex-1 h-9 px-3 rounded-lg border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-800 text-sm outline-none focus:border-primary-500 focus:ring-2 focus:ring-primary-500/20"
        />
        <Button type="submit">搜索</Button>
      </form>
      <div className="overflow-x-auto">
        <table className={TABLE} data-testid="admin-users-table" aria-busy={loading}>
          <thead className="bg-slate-50 dark:bg-slate-800/50">
            <tr>
              <th className={TH}>用户</th>
              <th className={TH}>类型</th>
              <th className={TH}>注册时间</th>
              {NUMBER_COLUMNS.map((c) => (
                <th key={c.key} className={`${TH} text-right`}>
                  {c.label}
                </th>
              ))}
              <th className={`${TH} text-center`}>密码</th>
            </tr>
          </thead>
          <tbody>
            {/* A page change keeps the rows shown until the next page arrives: no flash, one layout. */}
            {loading && rows.length === 0 ? (
              <MessageRow columns={COLUMNS}>加载中...</MessageRow>
            ) : rows.length === 0 ? (
              <MessageRow columns={COLUMNS}>暂无数据</MessageRow>
            ) : (
              rows.map((row) => <UserRow key={row.id} row={row} />)
            )}
          </tbody>
        </table>
      </div>
      {pages > 1 && (
        <footer data-testid="admin-users-pager" className="flex items-center justify-between gap-3 px-5 py-3 border-t border-slate-100 dark:border-slate-800 text-sm text-slate-500">
          <span>共 {total} 条</span>
          <div className="flex items-center gap-3">
            <Button variant="secondary" size="sm" disabled={query.page <= 1} onClick={() => setPage(query.page - 1)}>
              上一页
            </Button>
            <span data-testid="admin-users-page" className="tabular-nums">
              {query.page} / {pages}
            </span>
            <Button variant="secondary" size="sm" disabled={query.page >= pages} onClick={() => setPage(query.page + 1)}>
              下一页
            </Button>
          </div>
        </footer>
      )}
    </Card>
  );
}
