import { useEffect, useRef, useState } from 'react';

function browserOnline(): boolean {
  return typeof navigator === 'undefined' || typeof navigator.onLine !== 'boolean' ? true : navigator.onLine;
}

export function useOnlineStatus(): { isOnline: boolean; wasOffline: boolean } {
  const [isOnline, setOnline] = useState(browserOnline);
  const [wasOffline, setWasOffline] = useState(false);
  useEffect(() => {
    const onOnline = () => setOnline(true);
    const onOffline = () => {
      setOnline(false);
      setWasOffline(true);
    };
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    return () => {
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
    };
  }, []);
  return { isOnline, wasOffline };
}

export const BACK_ONLINE_MS = 2000;

export function useNetworkBanner(): { isOnline: boolean; showOffline: boolean; showOnline: boolean } {
  const { isOnline, wasOffline } = useOnlineStatus();
  const [showOnline, setShowOnline] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => {
    if (!(isOnline && wasOffline)) return;
    setShowOnline(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setShowOnline(false), BACK_ONLINE_MS);
  }, [isOnline, wasOffline]);
  useEffect(() => () => clearTimeout(timer.current), []);
  return { isOnline, showOffline: !isOnline, showOnline };
}
