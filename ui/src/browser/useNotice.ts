import { useCallback, useEffect, useRef, useState } from 'react';

export type Notice = { kind: 'ok' | 'err'; text: string };

export const NOTICE_MS = 3500;

interface Entry extends Notice {
  // Notices of one source (an upload batch) that stand for each other: a newer one takes the
  // older one's place, shown or waiting, instead of queueing behind it.
  key?: object;
}

const same = (a: Notice, b: Notice) => a.kind === b.kind && a.text === b.text;

/**
 * One notice at a time, each shown for NOTICE_MS from when it appears; its timer ends only that
 * notice. A failure the user cannot read is a failure reported as success, so an error notice
 * stays its full time: a success that comes meanwhile does not replace it, and a later error waits
 * for its turn. A success is replaced by whatever comes next, and one still waiting is dropped
 * when a newer notice comes after it. The same notice again while it is shown, with none waiting,
 * shows it afresh.
 */
export function useNotice() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const shown = useRef<Entry | null>(null);
  const waiting = useRef<Entry[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const show = useCallback((entry: Entry | null) => {
    clearTimeout(timer.current);
    shown.current = entry;
    setNotice(entry && { kind: entry.kind, text: entry.text });
    if (entry) timer.current = setTimeout(() => show(waiting.current.shift() ?? null), NOTICE_MS);
  }, []);

  const notify = useCallback(
    (kind: Notice['kind'], text: string, key?: object) => {
      const entry: Entry = { kind, text, key };
      const current = shown.current;
      const again = !!current && same(current, entry) && !waiting.current.length;
      if (!current || current.kind === 'ok' || again || (key && current.key === key)) {
        show(entry);
        return;
      }
      // An error is being read: the new notice waits behind it.
      const queue = waiting.current.filter((queued) => queued.kind === 'err' && !(key && queued.key === key));
      if (!queue.some((queued) => same(queued, entry))) queue.push(entry);
      waiting.current = queue;
    },
    [show],
  );

  return { notice, notify };
}
