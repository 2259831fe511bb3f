import { Outlet } from 'react-router-dom';
import { classNames } from '../foundation/ui/classNames';
import { Sidebar } from './Sidebar';

export function Layout({ className }: { className?: string }) {
  return (
    <div className={classNames('flex bg-slate-50 dark:bg-slate-950', className)}>
      <Sidebar />
      <main className="flex-1 min-w-0 min-h-0 p-6 flex flex-col overflow-y-auto">
        <Outlet />
      </main>
    </div>
  );
}
