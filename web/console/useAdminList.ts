// A list the console loads from the service, and the changes that reload it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from '../foundation/ui/toastStore';

export interface AdminList<T> {
  items: T[];
  loading: boolean;
  reload: () => Promise<void>;
  /** Sends one change; a failure shows `failure` as an error toast, a success reloads. */
  change: (request: () => Promise<unknown>, failure: string) => Promise<void>;
}

/**
 * Loads when shown. A failed load is written to the console log under
 * `failureLog` and keeps the list; only the newest of overlapping loads is applied.
 */
export function useAdminList<T>(fetch: () => Promise<T[]>, failureLog: string): AdminList<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);

  const reload = useCallback(async () => {
    const seq = ++latest.current;
    setLoading(true);
    try {
      const list = await fetch();
      if (seq === latest.current) setItems(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error(failureLog, error);
    } finally {
      if (seq === latest.current) setLoading(false);
    }
  }, [fetch, failureLog]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const change = useCallback(
    async (request: () => Promise<unknown>, failure: string) => {
      try {
        await request();
      } catch {
        toast.error(failure);
        return;
      }
      void reload();
    },
    [reload],
  );

  return { items, loading, reload, change };
}
