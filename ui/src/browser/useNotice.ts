import { useCallback, useEffect, useRef, useState } from 'react';

export type Notice = { kind: 'ok' | 'err'; text: string };

export const NOTICE_MS = 3500;

/**
 * One notice at a time; a new one replaces the one shown. Every notice starts its own timer,
 * whose end empties the notice area whichever notice it then holds.
 */
export function useNotice() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const notify = useCallback((kind: Notice['kind'], text: string) => {
    setNotice({ kind, text });
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setNotice(null);
    }, NOTICE_MS);
    timers.current.add(timer);
  }, []);

  return { notice, notify };
}
